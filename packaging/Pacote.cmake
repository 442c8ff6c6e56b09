# The Debian package: the program folder under /opt/kestropdv, tillfront-admin
# on the PATH, a desktop entry, the reference back office's SQL and the docs.
set(_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_gerado ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_gerado})

file(CREATE_LINK /${KPDV_INSTALL_PROGRAMAS}/tillfront-admin ${_gerado}/tillfront-admin SYMBOLIC)
install(FILES ${_gerado}/tillfront-admin DESTINATION usr/bin)
install(FILES ${_pkg}/kestropdv.desktop DESTINATION usr/share/applications)
install(FILES ${_pkg}/kestropdv.svg DESTINATION usr/share/icons/hicolor/scalable/apps)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/backoffice/ DESTINATION usr/share/kestropdv/backoffice
        FILES_MATCHING PATTERN "*.sql" PATTERN "*.md")

# Debian wants the changelog and manual page compressed without a timestamp.
configure_file(${_pkg}/changelog.in ${_gerado}/changelog @ONLY)
configure_file(${_pkg}/tillfront-admin.1.in ${_gerado}/tillfront-admin.1 @ONLY)
foreach(_f changelog tillfront-admin.1)
  execute_process(COMMAND gzip -9nf -k ${_gerado}/${_f} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip ${_f} failed")
  endif()
endforeach()
install(FILES ${_gerado}/changelog.gz ${_pkg}/copyright DESTINATION usr/share/doc/kestropdv)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION usr/share/doc/kestropdv)
install(FILES ${_gerado}/tillfront-admin.1.gz DESTINATION usr/share/man/man1)
install(FILES ${_pkg}/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME kestropdv)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestropdv)
set(CPACK_PACKAGE_VERSION ${KPDV_VERSION})
set(CPACK_PACKAGE_CONTACT "KestroPDV <suporte@kestropdv.com.br>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "checkout for Brazilian retail stores with CF-e SAT")
set(CPACK_PACKAGE_DESCRIPTION "A keyboard-driven point of sale: cash day, item entry, payments in cash,
cheque, card, meal ticket and store agreement, the electronic fiscal
coupon (CF-e) through a SAT device with its receipt, posting into the
back-office database, export files and an audit trail.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: Qt's database drivers are plugins loaded by
# name, and the maintainer scripts create the program group.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite, libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg}/postinst ${_pkg}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
