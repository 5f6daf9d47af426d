# Run by cpack while it stages the .deb (CPACK_INSTALL_SCRIPTS), with the
# CPACK_* values of the configured build and any `cpack -D` given: puts in the
# files that belong to the package only (prepared at configure time under
# CPACK_NILO_PACKAGE_ROOT: the apt source and its key, the copyright file,
# lintian's overrides) and writes Debian's changelog for the version packed.
set(_stage "$ENV{DESTDIR}")
if(NOT _stage)
  message(FATAL_ERROR "DebPackageFiles.cmake runs inside cpack, which stages into DESTDIR")
endif()
file(COPY "${CPACK_NILO_PACKAGE_ROOT}/" DESTINATION "${_stage}/")

set(_doc "${_stage}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_NILO_DOC_DIR}")
file(MAKE_DIRECTORY "${_doc}")
file(WRITE "${_doc}/changelog" "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) ${CPACK_NILO_SUITE}; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${CPACK_NILO_CHANGELOG_DATE}
")
execute_process(COMMAND gzip -9 -n -f "${_doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
