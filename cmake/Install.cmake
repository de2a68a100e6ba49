# Installation and the Debian package.
#
# The program finds resources/, help/ and the browser client beside its own
# executable (the installation folder), so all of them go into one private
# folder, <libdir>/ostrela, and <bindir>/ostrela is a relative symbolic link
# to the executable there (the program resolves /proc/self/exe, which follows
# the link). The desktop entry, the AppStream metainfo, the icons and the MIME
# type of .orl documents go where the desktop looks for them; the receivers'
# udev rules, the manual page, the copyright and the changelog where Debian's
# packages put theirs.
include(GNUInstallDirs)

set(OSTRELA_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/ostrela)
set(OSTRELA_RELEASE_DATE 2026-12-28)
set(OSTRELA_APPSTREAM_ID org.ostrela.Ostrela)

install(TARGETS ostrela RUNTIME DESTINATION ${OSTRELA_INSTALL_DIR})
# resources/ as the build lays it out, less what install(TARGETS) places, the
# fonts and the udev rules
install(DIRECTORY ${OSTRELA_RESOURCES_DIR}/ DESTINATION ${OSTRELA_INSTALL_DIR}/resources
        PATTERN "*.so" EXCLUDE PATTERN "soapy_modules" EXCLUDE PATTERN "fonts" EXCLUDE PATTERN "udev" EXCLUDE)
# The fonts are Debian's font packages' files (the package depends on them):
# the installation links them by relative links (Debian's rule for links
# within /usr), worked out at install time for the prefix installed into.
foreach(font IN LISTS OSTRELA_FONTS)
  string(REPLACE "=" ";" _pair ${font})
  list(GET _pair 0 _place)
  list(GET _pair 1 _file)
  get_filename_component(_folder ${OSTRELA_INSTALL_DIR}/resources/${_place} DIRECTORY)
  get_filename_component(_name ${_place} NAME)
  install(CODE "
    file(RELATIVE_PATH _target \"\${CMAKE_INSTALL_PREFIX}/${_folder}\" \"${_file}\")
    set(_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_folder}/${_name}\")
    message(STATUS \"Installing: \${_link} -> \${_target}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_folder}\")
    file(CREATE_LINK \"\${_target}\" \"\${_link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_link}\")")
endforeach()
install(TARGETS ostrelalib LIBRARY DESTINATION ${OSTRELA_INSTALL_DIR}/resources)
get_property(_soapy_modules GLOBAL PROPERTY OSTRELA_SOAPY_MODULES)
install(TARGETS ${_soapy_modules} LIBRARY DESTINATION ${OSTRELA_INSTALL_DIR}/resources/soapy_modules)
install(DIRECTORY ${OSTRELA_HELP_DIR}/ DESTINATION ${OSTRELA_INSTALL_DIR}/help)
install(DIRECTORY ${CMAKE_BINARY_DIR}/remote_client/ DESTINATION ${OSTRELA_INSTALL_DIR}/remote_client)
install(DIRECTORY ${CMAKE_BINARY_DIR}/remote_api/ DESTINATION ${OSTRELA_INSTALL_DIR}/remote_api)

file(RELATIVE_PATH _to_program /${CMAKE_INSTALL_BINDIR} /${OSTRELA_INSTALL_DIR}/ostrela)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
file(CREATE_LINK ${_to_program} ${CMAKE_BINARY_DIR}/install-links/ostrela SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install-links/ostrela DESTINATION ${CMAKE_INSTALL_BINDIR})

set(OSTRELA_WEB_HOST "${OSTRELA_MAKER_WEB_HOST}")
if(OSTRELA_WEB_HOST STREQUAL "")
  set(OSTRELA_WEB_HOST www.ostrela.example)
endif()
set(OSTRELA_AUTHOR "Mirek Andersal")
set(OSTRELA_CONTACT_EMAIL "${OSTRELA_MAKER_EMAIL}")
if(OSTRELA_CONTACT_EMAIL STREQUAL "")
  set(OSTRELA_CONTACT_EMAIL support@ostrela.example)
endif()
configure_file(${CMAKE_SOURCE_DIR}/desktop/${OSTRELA_APPSTREAM_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/desktop/${OSTRELA_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/ostrela.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/desktop/${OSTRELA_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/ostrela-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME ostrela.xml)
# The receivers' udev rules (docs/drivers.md), where udev reads those of
# Debian's packages.
install(FILES ${CMAKE_SOURCE_DIR}/resources/udev/60-ostrela-receivers.rules DESTINATION lib/udev/rules.d)

# The manual page ostrela(1), made from the command-line reference; the
# copyright (machine-readable) and the changelog, whose latest entry is the
# project's version. Compressed as Debian's are (gzip -9n: no name, no date).
set(OSTRELA_SUMMARY "Long-distance reception of broadcast bands with software-defined receivers")
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog.in _latest_change LIMIT_COUNT 1)
if(NOT _latest_change MATCHES "^ostrela \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog.in has no entry for version ${PROJECT_VERSION} on top: ${_latest_change}")
endif()
set(_package_dir ${CMAKE_BINARY_DIR}/package)
configure_file(${CMAKE_SOURCE_DIR}/debian/copyright.in ${_package_dir}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/debian/changelog.in ${_package_dir}/changelog @ONLY)
string(SUBSTRING "${OSTRELA_SUMMARY}" 0 1 _first)
string(SUBSTRING "${OSTRELA_SUMMARY}" 1 -1 _rest)
string(TOLOWER "${_first}" _first)
add_custom_command(
  OUTPUT ${_package_dir}/ostrela.1.gz ${_package_dir}/changelog.gz
  COMMAND sh -c "awk -v version=\"$1\" -v date=\"$2\" -v summary=\"$3\" -f \"$4\" \"$5\" >\"$6\""
          sh ${PROJECT_VERSION} ${OSTRELA_RELEASE_DATE} "${_first}${_rest}" ${CMAKE_SOURCE_DIR}/cmake/man_page.awk
          ${CMAKE_SOURCE_DIR}/docs/command-line.md ${_package_dir}/ostrela.1
  COMMAND gzip -9nkf ${_package_dir}/ostrela.1 ${_package_dir}/changelog
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/man_page.awk ${CMAKE_SOURCE_DIR}/docs/command-line.md ${_package_dir}/changelog
  COMMENT "Writing the manual page and the changelog of the package"
  VERBATIM)
add_custom_target(ostrela_package_files ALL DEPENDS ${_package_dir}/ostrela.1.gz ${_package_dir}/changelog.gz)
install(FILES ${_package_dir}/ostrela.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_package_dir}/copyright ${_package_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrela)
install(FILES ${CMAKE_SOURCE_DIR}/debian/ostrela.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ostrela)

foreach(size IN LISTS OSTRELA_ICON_SIZES)
  set(_icon ${CMAKE_BINARY_DIR}/icons/${size}/ostrela.png)
  install(FILES ${_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  install(FILES ${_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/mimetypes
          RENAME application-x-ostrela-analysis.png)
endforeach()

# Everything the installation holds, built by one target (scripts/package).
add_custom_target(ostrela_installation DEPENDS ostrela ostrela_icons ostrela_package_files ${_soapy_modules})

# cpack -G DEB: the dependencies come from the shared libraries the package's
# programs link; the libraries the program loads by name at run time and the
# font packages it links to are added (SoapySDR comes with the plug-ins,
# which link it). Staged through DESTDIR, the install step sees the real
# prefix, which the font links are worked out from.
set(CPACK_PACKAGE_NAME ostrela)
set(CPACK_PACKAGE_VENDOR "${OSTRELA_AUTHOR}")
set(CPACK_PACKAGE_CONTACT "${OSTRELA_AUTHOR} <${OSTRELA_CONTACT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${OSTRELA_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
    "Ostrela imports wide-band I/Q recordings of the medium-wave, shortwave and
FM broadcast bands into an analysis, shows every channel over time, plays any
moment through its own demodulation chain, identifies stations from schedule
databases, keeps a logbook and records live from its receivers; a Web
Interface makes it usable from a tablet.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${OSTRELA_WEB_HOST}/")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libsecret-1-0, fonts-liberation, fonts-roboto-unhinted, fonts-noto-core")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# the fonts of the scripts the program's own fonts do not draw (Chinese, Japanese, Korean; emoji)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, shared-mime-info, desktop-file-utils, fonts-noto-cjk, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
