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
  set(_tests ${_all})
  list(FILTER _tests INCLUDE REGEX "_test\\.cpp$")
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_link_libraries(${target} PUBLIC ${F_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${F_LIBS})
  endif()
  foreach(_t ${_tests})
    get_filename_component(_n "${_t}" NAME_WE)
    nilo_add_test(${F_LABEL}_${_n} LABEL ${F_LABEL} SOURCES ${_t} LIBS ${target} ${F_TEST_LIBS})
  endforeach()
endfunction()
