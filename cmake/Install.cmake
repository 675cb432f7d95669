# Installation (cmake --install) and the Debian package (cpack -G DEB).
#
#   <prefix>/bin                   the programs, the host
#                                  program and the controls it finds beside it
#   <prefix>/lib/videvov           every other library of the suite
#   <prefix>/share/videvov         the resource file
#   <prefix>/etc/xdg/autostart     the session's programs (/etc/xdg/autostart
#                                  for the prefix /usr)
#
# Nothing is written outside the prefix (and DESTDIR). Programs find their
# libraries relative to themselves, so an installation may be moved as a
# whole; videvov-setup (install/setup) links it into the root (<root>/lib)
# and writes the machine settings.

include(GNUInstallDirs)

set(VIDEVOV_INSTALL_ROOT /var/lib/videvov CACHE PATH "The suite's root (VIDEVOV_ROOT) that the Debian package's purge clears")

set(videvov_programs
  vrlKSV vrlConfig vrlDiag vrlSysTray vrlScMon vrlCertPropUI vrlCertPropHost vrlPKCS12
  vrlCSPReg vrlCAMTimeout vrlGINAReg msiAssist vrlAxHost videvov-setup
  vrlMakeCard vrlPersonalise vrlCardBridge)
set(videvov_controls vrlCB vrlCMB vrlZeph)
set(videvov_libraries
  vrlCk vrlCsp vrlCPKCS12 vrlCmPC vrlHGina vrlCertProp vrlCertPropCore vrlEtUpd vrlGscProxy
  vrlCDiag vrlCspDiag vrlCkDiag vrlIOPDiag videvov_diaginfo trace yvellinstall vrlKSVChart
  winscard wtsapi32 CryptUI iop_handles videvov_kernel videvov_gdi videvov_ole videvov_errortrap videvov_activex)

set_target_properties(${videvov_programs} ${videvov_controls} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/videvov")
set_target_properties(${videvov_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${videvov_programs} RUNTIME DESTINATION bin)
install(TARGETS ${videvov_controls} LIBRARY DESTINATION bin)
install(TARGETS ${videvov_libraries} LIBRARY DESTINATION lib/videvov)

install(FILES ${PROJECT_SOURCE_DIR}/res/vrlIRes.txt DESTINATION share/videvov)
install(FILES ${PROJECT_SOURCE_DIR}/install/setup/debian/copyright DESTINATION share/doc/videvov-client)
# The package's change log, compressed as Debian keeps it.
file(WRITE ${CMAKE_BINARY_DIR}/debian/changelog.Debian
  "videvov-client (${PROJECT_VERSION}) unstable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n"
  " -- Vorlent <support@vorlent.invalid>  Thu, 17 Dec 2026 00:00:00 +0000\n")
file(ARCHIVE_CREATE OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  PATHS ${CMAKE_BINARY_DIR}/debian/changelog.Debian FORMAT raw COMPRESSION GZip)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz DESTINATION share/doc/videvov-client)

# Desktop entries, their icons, and the programs started with a session.
set(desktop ${PROJECT_SOURCE_DIR}/install/setup/desktop)
install(FILES ${desktop}/vrlKSV.desktop ${desktop}/vrlConfig.desktop ${desktop}/vrlDiag.desktop
  ${desktop}/vrlSysTray.desktop ${desktop}/vrlCertPropUI.desktop DESTINATION share/applications)
# The autostart entries follow the prefix given at install time (--prefix,
# DESTDIR included): /etc/xdg/autostart for the prefix /usr, else
# <prefix>/etc/xdg/autostart.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(autostart /etc/xdg/autostart)
  else()
    set(autostart \"\${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart\")
  endif()
  file(INSTALL DESTINATION \"\${autostart}\" TYPE FILE
    FILES \"${desktop}/vrlSysTray.desktop\" \"${desktop}/vrlCertPropUI.desktop\")
")
set(icons share/icons/hicolor/32x32/apps)
install(FILES ${PROJECT_SOURCE_DIR}/console/shell/images/ksva.png DESTINATION ${icons} RENAME vrlKSV.png)
install(FILES ${PROJECT_SOURCE_DIR}/config/utility/images/vrlConfig.png DESTINATION ${icons})
install(FILES ${PROJECT_SOURCE_DIR}/diag/utility/images/form/vrlDiag.png DESTINATION ${icons})
install(FILES ${PROJECT_SOURCE_DIR}/certprop/tray/images/vrlCertPropUI.png DESTINATION ${icons})

# The links into the suite's root (<root>/lib, where the suite loads its
# libraries) are videvov-setup's: cmake --install writes only below the prefix.

# The Debian package: its maintainer scripts run the setup and its undo.
set(CPACK_PACKAGE_NAME videvov-client)
set(CPACK_PACKAGE_VENDOR Vorlent)
set(CPACK_PACKAGE_CONTACT "Vorlent <support@vorlent.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Videvov Client smart-card middleware")
# The extended description (CPack puts the summary before it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A PKCS#11 module, card libraries, certificate propagation, a management
console, configuration and diagnostic utilities and tray programs for the
maker's cards in PC/SC readers.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/lib/videvov ${CMAKE_INSTALL_PREFIX}/bin)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pcscd")
set(CPACK_STRIP_FILES ON)
# Staged with DESTDIR: the install code sees the package's own prefix (/usr).
set(CPACK_SET_DESTDIR ON)
set(setup ${CMAKE_INSTALL_PREFIX}/bin/videvov-setup)
set(root ${VIDEVOV_INSTALL_ROOT})
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/install/setup/debian/${script}.in ${CMAKE_BINARY_DIR}/debian/${script} @ONLY)
endforeach()
# The autostart entries are configuration files: an administrator's edits
# survive an upgrade (where the install code above puts them for this prefix).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(autostart /etc/xdg/autostart)
else()
  set(autostart ${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "${autostart}/vrlSysTray.desktop\n${autostart}/vrlCertPropUI.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst ${CMAKE_BINARY_DIR}/debian/prerm
  ${CMAKE_BINARY_DIR}/debian/postrm ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# Installs into a temporary folder, sets up, runs the installed programs
# against a simulated card through pcscd, and undoes the setup.
add_test(NAME install_setup COMMAND ${PROJECT_SOURCE_DIR}/scripts/install-test.sh ${CMAKE_BINARY_DIR}
  $<TARGET_FILE:vrlCardBridge> $<TARGET_FILE:vrlPcscWait> $<TARGET_FILE:vrlPersonalise>)
# A sanitizer build's libraries need the sanitizer's runtime loaded first in
# the Python that calls the diagnostic libraries.
videvov_sanitizer_runtime(install_sanitizer_runtime)
set_tests_properties(install_setup PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED pcscd RESOURCE_LOCK vpcd ENVIRONMENT "VIDEVOV_SANITIZER_RUNTIME=${install_sanitizer_runtime}")
