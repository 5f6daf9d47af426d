# nilo_add_test(<name> LABEL <folder> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; each test case becomes a CTest test with the label.
function(nilo_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE NILO_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data" NILO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()

# nilo_layer_headers(<out_var>)
# The layers are kept by include paths: there is no include path to src/ as a
# whole. Each folder's headers are linked into a directory of their own under
# the build tree, at their path below src/ ("window/main_window.h"), and that
# directory becomes the folder library's public include path. A library thus
# sees its own headers and those of the libraries it links, which all lie
# below it; an #include that runs up the layers fails to compile, naming the
# line. A sub-folder is a layer of its own (src/util/regex is not part of
# src/util's directory).
function(nilo_layer_headers out_var)
  file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" _id "${_rel}")
  set(_layer "${CMAKE_BINARY_DIR}/layers/${_id}")
  file(REMOVE_RECURSE "${_layer}")
  file(MAKE_DIRECTORY "${_layer}/${_rel}")
  file(GLOB _headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(_h ${_headers})
    get_filename_component(_name "${_h}" NAME)
    file(CREATE_LINK "${_h}" "${_layer}/${_rel}/${_name}" SYMBOLIC)
  endforeach()
  set(${out_var} "${_layer}" PARENT_SCOPE)
endfunction()

# nilo_folder_library(<target> LABEL <label> [LIBS <public libs...>] [EXCLUDE <regex>])
# Builds every .cpp of the current folder (not sub-folders) except tests into one
# static library, and every <module>_test.cpp beside them into a test
# executable labelled <label>.
function(nilo_folder_library target)
  cmake_parse_arguments(F "" "LABEL;EXCLUDE" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(_srcs ${_all})
  list(FILTER _srcs EXCLUDE REGEX "_test\\.cpp$")
  if(F_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${F_EXCLUDE}")
  endif()
  nilo_layer_headers(_layer)
  set(_tests ${_all})
  list(FILTER _tests INCLUDE REGEX "_test\\.cpp$")
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_link_libraries(${target} PUBLIC ${F_LIBS})
    target_include_directories(${target} PUBLIC "${_layer}")
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${F_LIBS})
    target_include_directories(${target} INTERFACE "${_layer}")
  endif()
  foreach(_t ${_tests})
    get_filename_component(_n "${_t}" NAME_WE)
    nilo_add_test(${F_LABEL}_${_n} LABEL ${F_LABEL} SOURCES ${_t} LIBS ${target} ${F_TEST_LIBS})
  endforeach()
endfunction()
