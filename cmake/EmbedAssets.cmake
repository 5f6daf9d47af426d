# Turns the files of assets/ into program data: one generated source with a
# table of {path, bytes}. HTML files get the build settings they name
# (@NILO_DEFAULT_SITE_URL@, @NILO_DEFAULT_SITE_HOST@) filled in.
function(nilo_embed_assets out_cpp)
  set(NILO_DEFAULT_SITE_URL "${NILO_DEFAULT_SITE_ORIGIN}/")
  string(REGEX REPLACE "^[a-zA-Z][a-zA-Z0-9+.-]*://" "" NILO_DEFAULT_SITE_HOST "${NILO_DEFAULT_SITE_ORIGIN}")
  file(GLOB _assets CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/assets/*.html")
  set(_entries "")
  foreach(_a ${_assets})
    get_filename_component(_name "${_a}" NAME)
    configure_file("${_a}" "${NILO_GENERATED_DIR}/assets/${_name}" @ONLY)
    file(READ "${NILO_GENERATED_DIR}/assets/${_name}" _text)
    string(FIND "${_text}" ")nilo_asset\"" _clash)
    if(NOT _clash EQUAL -1)
      message(FATAL_ERROR "assets/${_name} contains the raw-string delimiter")
    endif()
    string(APPEND _entries "    {\"/${_name}\", R\"nilo_asset(${_text})nilo_asset\"},\n")
  endforeach()
  file(WRITE "${out_cpp}.tmp"
    "// Generated from assets/ by cmake/EmbedAssets.cmake. Do not edit.\n"
    "#include \"product/embedded_pages.h\"\n\n"
    "namespace nilo::product::detail {\n"
    "const EmbeddedFile kEmbeddedFiles[] = {\n${_entries}};\n"
    "const std::size_t kEmbeddedFileCount = sizeof(kEmbeddedFiles) / sizeof(kEmbeddedFiles[0]);\n"
    "}  // namespace nilo::product::detail\n")
  configure_file("${out_cpp}.tmp" "${out_cpp}" COPYONLY)
endfunction()
