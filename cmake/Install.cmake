# Installation (cmake --install) and the Debian package (cpack -G DEB).
#
#   <prefix>/bin                   the programs, the host
#                                  program and the controls it finds beside it
#   <prefix>/lib/videvov           every other library of the suite
#   <prefix>/share/videvov         the resource file
#   <root>/lib/lib<name>.so        links to those libraries, where the suite
#                                  loads them (VIDEVOV_INSTALL_ROOT, under DESTDIR)
#
# Programs find their libraries relative to themselves, so an installation
# may be moved as a whole; videvov-setup (install/setup) links it into the
# root and writes the machine settings.

include(GNUInstallDirs)

set(VIDEVOV_INSTALL_ROOT /var/lib/videvov CACHE PATH "The suite's root (VIDEVOV_ROOT) that cmake --install links the libraries into")

set(videvov_programs
  vrlKSV vrlConfig vrlDiag vrlSysTray vrlScMon vrlCertPropUI vrlCertPropHost vrlPKCS12
  vrlCSPReg vrlCAMTimeout vrlGINAReg msiAssist vrlAxHost videvov-setup)
set(videvov_controls vrlCB vrlCMB vrlZeph)
set(videvov_libraries
  vrlCk vrlCsp vrlCPKCS12 vrlCmPC vrlHGina vrlCertProp vrlCertPropCore vrlEtUpd vrlGscProxy
  vrlCDiag vrlCspDiag vrlCkDiag vrlIOPDiag videvov_diaginfo trace yvellinstall
  winscard wtsapi32 CryptUI iop_handles videvov_kernel videvov_gdi videvov_ole videvov_errortrap videvov_activex)

set_target_properties(${videvov_programs} ${videvov_controls} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/videvov")
set_target_properties(${videvov_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${videvov_programs} RUNTIME DESTINATION bin)
install(TARGETS ${videvov_controls} LIBRARY DESTINATION bin)
install(TARGETS ${videvov_libraries} LIBRARY DESTINATION lib/videvov)

install(FILES ${PROJECT_SOURCE_DIR}/res/vrlIRes.txt DESTINATION share/videvov)

# Desktop entries, their icons, and the programs started with a session.
set(desktop ${PROJECT_SOURCE_DIR}/install/setup/desktop)
install(FILES ${desktop}/vrlKSV.desktop ${desktop}/vrlConfig.desktop ${desktop}/vrlDiag.desktop
  ${desktop}/vrlSysTray.desktop ${desktop}/vrlCertPropUI.desktop DESTINATION share/applications)
install(FILES ${desktop}/vrlSysTray.desktop ${desktop}/vrlCertPropUI.desktop
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart)
set(icons share/icons/hicolor/32x32/apps)
install(FILES ${PROJECT_SOURCE_DIR}/console/shell/images/ksva.png DESTINATION ${icons} RENAME vrlKSV.png)
install(FILES ${PROJECT_SOURCE_DIR}/config/utility/images/vrlConfig.png DESTINATION ${icons})
install(FILES ${PROJECT_SOURCE_DIR}/diag/utility/images/form/vrlDiag.png DESTINATION ${icons})
install(FILES ${PROJECT_SOURCE_DIR}/certprop/tray/images/vrlCertPropUI.png DESTINATION ${icons})

# The libraries where the suite loads them: <root>/lib, links into the prefix.
install(CODE "
  set(libraries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/videvov\")
  set(links \"\$ENV{DESTDIR}${VIDEVOV_INSTALL_ROOT}/lib\")
  file(GLOB names RELATIVE \"\${libraries}\" \"\${libraries}/lib*.so\")
  file(MAKE_DIRECTORY \"\${links}\")
  foreach(name IN LISTS names)
    message(STATUS \"Linking: \${links}/\${name}\")
    file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/lib/videvov/\${name}\" \"\${links}/\${name}\" SYMBOLIC)
  endforeach()
")

# The Debian package: its maintainer scripts run the setup and its undo.
set(CPACK_PACKAGE_NAME videvov-client)
set(CPACK_PACKAGE_VENDOR Vorlent)
set(CPACK_PACKAGE_CONTACT "Vorlent <support@vorlent.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Videvov Client smart-card middleware")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/lib/videvov ${CMAKE_INSTALL_PREFIX}/bin)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pcscd")
set(setup ${CMAKE_INSTALL_PREFIX}/bin/videvov-setup)
configure_file(${PROJECT_SOURCE_DIR}/install/setup/debian/postinst.in ${CMAKE_BINARY_DIR}/debian/postinst @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/install/setup/debian/prerm.in ${CMAKE_BINARY_DIR}/debian/prerm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst ${CMAKE_BINARY_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# Installs into a temporary folder, sets up, runs the installed programs
# against a simulated card through pcscd, and undoes the setup.
add_test(NAME install_setup COMMAND ${PROJECT_SOURCE_DIR}/scripts/install-test.sh ${CMAKE_BINARY_DIR}
  $<TARGET_FILE:vrlCardBridge> $<TARGET_FILE:vrlPcscWait> $<TARGET_FILE:vrlPersonalise>)
set_tests_properties(install_setup PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED pcscd RESOURCE_LOCK vpcd)
