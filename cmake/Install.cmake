# Desktop integration, installed by `cmake --install` under any prefix (/usr,
# /usr/local, ~/.local): the executable, a desktop entry that makes it the
# handler of the product's URL scheme, hicolor icons and AppStream metainfo.
# `cpack` builds a .deb from the same rules; its Depends come from the
# libraries the executable links (dpkg-shlibdeps) and the programs the web
# content's sandbox runs.
include(GNUInstallDirs)

# The product identity and scheme as the desktop sees them: the same values
# the program holds in its identity and product configuration
# (src/deeplink/desktop_entry_test.cpp holds them to that).
set(NILO_PRODUCT_NAME "Nilo AI")
set(NILO_APP_ID "vid.uzarov.arodude")  # the bundle identifier; names the entry, icon and metainfo
set(NILO_URL_SCHEMES "vozoza")
set(NILO_EXECUTABLE_NAME "nilo-ai")
set(NILO_DEVELOPER_NAME "Vozoza")
# The shell gives its windows the identifier as their class (WM_CLASS).
set(NILO_WM_CLASS "${NILO_APP_ID}")
set(NILO_RELEASE_DATE "2026-12-16")

set(NILO_SCHEME_MIME_TYPES "")
foreach(_scheme IN LISTS NILO_URL_SCHEMES)
  string(APPEND NILO_SCHEME_MIME_TYPES "x-scheme-handler/${_scheme};")
endforeach()

set(_pkg "${CMAKE_BINARY_DIR}/packaging")
# The entry names the executable by its installed path, which is known only at
# install time (the prefix may be given then): the placeholder stays until then.
set(NILO_INSTALLED_EXECUTABLE "@NILO_INSTALLED_EXECUTABLE@")
configure_file("${CMAKE_SOURCE_DIR}/packaging/app.desktop.in" "${_pkg}/${NILO_APP_ID}.desktop.in" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/app.metainfo.xml.in" "${_pkg}/${NILO_APP_ID}.metainfo.xml" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/app.policy.in" "${_pkg}/${NILO_APP_ID}.policy.in" @ONLY)

# The values above must agree with the program's identity and configuration.
if(TARGET deeplink_desktop_entry_test)
  target_compile_definitions(deeplink_desktop_entry_test PRIVATE
    NILO_DESKTOP_ENTRY_TEMPLATE="${_pkg}/${NILO_APP_ID}.desktop.in")
endif()

# The release bundle: <build>/Nilo AI.app with the executable, the
# application module beside it (src/app/front.h) and the Info.plist whose CFBundleShortVersionString is this version. An update
# package is this folder packed (README, "Releasing an update"); the
# privileged install takes a package only when that version is the announced
# one and newer than its own.
configure_file("${CMAKE_SOURCE_DIR}/packaging/Info.plist.in" "${_pkg}/Info.plist" @ONLY)
set(NILO_BUNDLE_DIR "${CMAKE_BINARY_DIR}/${NILO_PRODUCT_NAME}.app")
add_custom_target(bundle
  COMMAND ${CMAKE_COMMAND} -E make_directory "${NILO_BUNDLE_DIR}/Contents/MacOS"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:nilo-ai>" "${NILO_BUNDLE_DIR}/Contents/MacOS/${NILO_EXECUTABLE_NAME}"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:nilo-ai-app>" "${NILO_BUNDLE_DIR}/Contents/MacOS/"
  COMMAND ${CMAKE_COMMAND} -E copy "${_pkg}/Info.plist" "${NILO_BUNDLE_DIR}/Contents/Info.plist"
  DEPENDS nilo-ai nilo-ai-app
  COMMENT "Assembling ${NILO_BUNDLE_DIR}"
  VERBATIM)
if(TARGET update_info_plist_test)
  target_compile_definitions(update_info_plist_test PRIVATE
    NILO_INFO_PLIST="${_pkg}/Info.plist" NILO_PROJECT_VERSION="${PROJECT_VERSION}")
endif()

install(TARGETS nilo-ai RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The application module, private to the executable, which finds it through
# its run path ($ORIGIN/../lib/nilo-ai: src/app/CMakeLists.txt).
install(TARGETS nilo-ai-app LIBRARY DESTINATION "lib/${NILO_EXECUTABLE_NAME}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(CODE "
  set(NILO_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${NILO_EXECUTABLE_NAME}\")
  configure_file(\"${_pkg}/${NILO_APP_ID}.desktop.in\" \"${_pkg}/install/${NILO_APP_ID}.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
       TYPE FILE FILES \"${_pkg}/install/${NILO_APP_ID}.desktop\")
")
install(FILES "${_pkg}/${NILO_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# The administrator prompt of an update names what it approves: our own
# polkit action, pinned to one program (pkexec picks the action whose
# exec.path is the program it runs): the installed program, or the executable
# of a bundle installed elsewhere (NILO_POLKIT_PROGRAM, e.g.
# "/opt/Nilo AI.app/Contents/MacOS/nilo-ai"), the only kind of program whose
# helper mode installs updates. polkit reads actions from
# /usr/share/polkit-1/actions only, so a prefix elsewhere installs the file
# without effect.
set(NILO_POLKIT_PROGRAM "" CACHE STRING
    "Program the update's polkit action is pinned to (empty: the installed program)")
if(NILO_POLKIT_PROGRAM)
  set(_polkit_program "${NILO_POLKIT_PROGRAM}")
else()
  set(_polkit_program "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${NILO_EXECUTABLE_NAME}")
endif()
install(CODE "
  set(NILO_INSTALLED_EXECUTABLE \"${_polkit_program}\")
  configure_file(\"${_pkg}/${NILO_APP_ID}.policy.in\" \"${_pkg}/install/${NILO_APP_ID}.policy\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/polkit-1/actions\"
       TYPE FILE FILES \"${_pkg}/install/${NILO_APP_ID}.policy\")
")
foreach(_icon IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" _icon "${_icon}")
  list(GET _icon 0 _size)
  list(GET _icon 1 _file)
  install(FILES "${CMAKE_SOURCE_DIR}/icons/${_file}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps"
          RENAME "${NILO_APP_ID}.png")
endforeach()

# The AppArmor profile that lets the web content's sandbox (bubblewrap in a
# user namespace) start where AppArmor refuses user namespaces to programs
# without a profile. It names the installed executable, known at install
# time. packaging/apparmor-profile.sh puts it into /etc/apparmor.d only where
# that system's parser compiles it (AppArmor 3 rejects its rule): at install
# time for a direct install; in the .deb's postinst for the package, whose
# prerm takes it away again.
set(NILO_APPARMOR_DATA "${CMAKE_INSTALL_DATADIR}/${NILO_EXECUTABLE_NAME}/apparmor")
set(NILO_APPARMOR_TOOL "${CMAKE_INSTALL_LIBEXECDIR}/${NILO_EXECUTABLE_NAME}/apparmor-profile")
configure_file("${CMAKE_SOURCE_DIR}/packaging/apparmor.profile.in" "${_pkg}/apparmor.profile.in" @ONLY)
install(PROGRAMS "${CMAKE_SOURCE_DIR}/packaging/apparmor-profile.sh"
        DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/${NILO_EXECUTABLE_NAME}" RENAME apparmor-profile)
install(CODE "
  set(NILO_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${NILO_EXECUTABLE_NAME}\")
  configure_file(\"${_pkg}/apparmor.profile.in\" \"${_pkg}/install/apparmor/${NILO_EXECUTABLE_NAME}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${NILO_APPARMOR_DATA}\"
       TYPE FILE FILES \"${_pkg}/install/apparmor/${NILO_EXECUTABLE_NAME}\")
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND IS_DIRECTORY /etc/apparmor.d)
    execute_process(COMMAND \"\${CMAKE_INSTALL_PREFIX}/${NILO_APPARMOR_TOOL}\" install
                            \"\${CMAKE_INSTALL_PREFIX}/${NILO_APPARMOR_DATA}/${NILO_EXECUTABLE_NAME}\")
  endif()
")

# The manual page of `nilo-ai --help` / `--version`, compressed as Debian
# keeps manual pages (gzip -n: no name or time stamp in the file).
set(NILO_SINGLE_INSTANCE_NAME "${NILO_APP_ID}")
string(REGEX REPLACE "[.-]" "_" NILO_SINGLE_INSTANCE_NAME "${NILO_SINGLE_INSTANCE_NAME}")
set(NILO_APT_SOURCES_FILE "/etc/apt/sources.list.d/${NILO_EXECUTABLE_NAME}.sources")
set(NILO_APT_KEYRING_FILE "/usr/share/keyrings/${NILO_EXECUTABLE_NAME}-archive-keyring.asc")
configure_file("${CMAKE_SOURCE_DIR}/packaging/nilo-ai.1.in" "${_pkg}/${NILO_EXECUTABLE_NAME}.1" @ONLY)
execute_process(COMMAND gzip -9 -n -c "${_pkg}/${NILO_EXECUTABLE_NAME}.1"
                OUTPUT_FILE "${_pkg}/${NILO_EXECUTABLE_NAME}.1.gz" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${_pkg}/${NILO_EXECUTABLE_NAME}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# `cpack` and `make install` take the executable as built; they need not
# build every unit test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${NILO_EXECUTABLE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${NILO_DEVELOPER_NAME}")
# Debian's control fields: a synopsis without a leading article, then the
# extended description, one paragraph.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop window for the ${NILO_PRODUCT_NAME} chat")
# (cpack puts the summary first and indents these lines itself).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${NILO_PRODUCT_NAME} shows the hosted ${NILO_PRODUCT_NAME} chat site in a window of its own,
with a menu bar for its chat commands, desktop notifications for the site's
pages, sign-in handed over from the web browser, an offline page while the
site does not answer, and the window's size and place kept between runs.
The package adds the vendor's signed apt repository as an apt source, so
the system's package manager keeps the program up to date.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(NILO_PACKAGE_MAINTAINER "${NILO_DEVELOPER_NAME} <packages@vozoza.com>" CACHE STRING
    "Maintainer of the .deb: name <address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NILO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${NILO_DEFAULT_SITE_ORIGIN}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs it runs rather than links: the web content's sandbox.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
set(NILO_APPARMOR_SCRIPT "${CPACK_PACKAGING_INSTALL_PREFIX}/${NILO_APPARMOR_TOOL}")
set(NILO_APPARMOR_PROFILE "${CPACK_PACKAGING_INSTALL_PREFIX}/${NILO_APPARMOR_DATA}/${NILO_EXECUTABLE_NAME}")
foreach(_script IN ITEMS postinst prerm postrm)
  configure_file("${CMAKE_SOURCE_DIR}/packaging/deb-${_script}.in" "${_pkg}/deb/${_script}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_pkg}/deb/${_script}")
endforeach()

# Updates with the system: the package adds the vendor's apt repository as a
# deb822 source whose Signed-By names the repository's own key, which the
# package ships (the public half; scripts/publish-apt-repo.sh signs with the
# secret half). The source is a conffile: an administrator's edit survives
# upgrades and purging removes it. These files, Debian's copyright and
# changelog belong to the package only, not to `cmake --install`:
# cmake/DebPackageFiles.cmake puts them in while cpack stages the package,
# the changelog for the version being packed.
set(NILO_APT_REPOSITORY_URL "https://${NILO_UPDATE_HOST}/apt" CACHE STRING
    "apt repository the .deb adds as its source (published by scripts/publish-apt-repo.sh)")
set(NILO_APT_SIGNING_KEY "${CMAKE_SOURCE_DIR}/packaging/apt-archive-key.asc" CACHE FILEPATH
    "ASCII-armoured public key that signs the apt repository")
set(NILO_APT_SUITE "stable")
set(NILO_APT_COMPONENT "main")
set(_debroot "${_pkg}/deb/root")
file(REMOVE_RECURSE "${_debroot}")
configure_file("${CMAKE_SOURCE_DIR}/packaging/apt.sources.in" "${_debroot}${NILO_APT_SOURCES_FILE}" @ONLY)
configure_file("${NILO_APT_SIGNING_KEY}" "${_debroot}${NILO_APT_KEYRING_FILE}" COPYONLY)
string(REGEX REPLACE "^© *" "" NILO_COPYRIGHT_HOLDER "${NILO_RIGHTS_NOTICE}")
configure_file("${CMAKE_SOURCE_DIR}/packaging/deb-copyright.in"
               "${_debroot}/usr/share/doc/${NILO_EXECUTABLE_NAME}/copyright" @ONLY)
string(REGEX REPLACE "^/" "" NILO_APT_SOURCES_FILE_REL "${NILO_APT_SOURCES_FILE}")
configure_file("${CMAKE_SOURCE_DIR}/packaging/lintian-overrides.in"
               "${_debroot}/usr/share/lintian/overrides/${NILO_EXECUTABLE_NAME}" @ONLY)
file(WRITE "${_pkg}/deb/conffiles" "${NILO_APT_SOURCES_FILE}\n")
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_pkg}/deb/conffiles")
execute_process(COMMAND date -u -R -d "${NILO_RELEASE_DATE}"
                OUTPUT_VARIABLE CPACK_NILO_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_NILO_PACKAGE_ROOT "${_debroot}")
set(CPACK_NILO_DOC_DIR "share/doc/${NILO_EXECUTABLE_NAME}")
set(CPACK_NILO_SUITE "${NILO_APT_SUITE}")
set(CPACK_INSTALL_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/DebPackageFiles.cmake")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The entry opens links of the scheme through the desktop's own opener.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
