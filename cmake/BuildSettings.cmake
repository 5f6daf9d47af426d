# Build settings, turned into a generated header. The running program reads
# none of them from its environment or any file.

set(NILO_DEFAULT_SITE_ORIGIN "https://vozoza.com" CACHE STRING "Production site origin (https, no port, no path)")
set(NILO_PREVIEW_SITE_ORIGIN "https://preview.vozoza.com" CACHE STRING "Preview site origin")
set(NILO_UPDATE_HOST "download.vozoza.com" CACHE STRING "Host that serves update manifests and packages")
set(NILO_UPDATE_MAX_PACKAGE_BYTES 1073741824 CACHE STRING "Largest update package the updater downloads, in bytes")
set(NILO_UPDATE_LOW_SPEED_BYTES 1024 CACHE STRING "An update request slower than this many bytes per second ...")
set(NILO_UPDATE_LOW_SPEED_SECONDS 60 CACHE STRING "... for this many seconds fails")
set(NILO_RIGHTS_NOTICE "© 2026 Vozoza" CACHE STRING "About panel rights notice")
set(NILO_ABOUT_WEBSITE "https://vozoza.com/about" CACHE STRING "About panel website")
file(READ "${CMAKE_SOURCE_DIR}/assets/updater.pub.b64" _nilo_default_pubkey)
string(STRIP "${_nilo_default_pubkey}" _nilo_default_pubkey)
set(NILO_UPDATER_PUBKEY "${_nilo_default_pubkey}" CACHE STRING "Base64 of the whole minisign public-key file")

# The site address comes from the configure-time environment, else the default origin.
if(DEFINED ENV{NILO_DESKTOP_URL})
  set(NILO_DESKTOP_URL_VALUE "$ENV{NILO_DESKTOP_URL}")
else()
  set(NILO_DESKTOP_URL_VALUE "${NILO_DEFAULT_SITE_ORIGIN}")
endif()
message(STATUS "Site address: ${NILO_DESKTOP_URL_VALUE}")

set(NILO_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in"
               "${NILO_GENERATED_DIR}/nilo/build_settings.h" @ONLY)
