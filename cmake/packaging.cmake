# Included at the end of the top CMakeLists.txt, after every install rule.
set(ZARN_VERSION 1.0)
# The licence (LICENSE), as the DOS package description names it.
set(ZARN_COPYING_POLICY "MIT")
# Honours SOURCE_DATE_EPOCH, so a release can be built again byte for byte.
string(TIMESTAMP ZARN_ENTERED_DATE "%Y-%m-%d" UTC)

set(CPACK_PACKAGE_NAME zarn-tools)
set(CPACK_PACKAGE_CONTACT "zarn developer <dev@zarn.example>")
set(dist ${CMAKE_BINARY_DIR}/dist)

# The Debian package's documentation where Debian policy puts it: the
# licence in the machine-readable copyright format, the changelog and the
# manual pages compressed by gzip -9n (no name or time in the header, so a
# release can be built again byte for byte).
find_program(ZARN_GZIP gzip REQUIRED)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
# The permission notice, each line indented by one space, an empty line as " .".
string(REGEX REPLACE "^.*\n(Permission )" "\\1" licence_body "${licence}")
string(STRIP "${licence_body}" licence_body)
string(REPLACE "\n\n" "\n.\n" licence_body "${licence_body}")
string(REPLACE "\n" "\n " licence_body " ${licence_body}")
set(ZARN_LICENSE_BODY "${licence_body}")
configure_file(${CMAKE_SOURCE_DIR}/dist/copyright.in ${dist}/copyright @ONLY)

set(compressed_docs)
foreach(source docs/update.1 docs/tagscan.1 dist/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${dist}/${name}.gz
    COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" gzip ${ZARN_GZIP} ${CMAKE_SOURCE_DIR}/${source}
            ${dist}/${name}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND compressed_docs ${dist}/${name}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_docs})
install(FILES ${dist}/update.1.gz ${dist}/tagscan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${dist}/changelog.gz ${dist}/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
# The file tagscan's manual page shows it on.
install(FILES ${CMAKE_SOURCE_DIR}/samples/hidden.bin
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME}/examples)

if(TARGET tagscan_com AND TARGET update_com)
  configure_file(${CMAKE_SOURCE_DIR}/dist/ZARNTOOL.TXT.in ${dist}/ZARNTOOL.TXT @ONLY NEWLINE_STYLE DOS)
  configure_file(${CMAKE_SOURCE_DIR}/dist/ZARNTOOL.LSM.in ${dist}/ZARNTOOL.LSM @ONLY NEWLINE_STYLE DOS)
  install(FILES ${CMAKE_BINARY_DIR}/dos/UPDATE.COM ${CMAKE_BINARY_DIR}/dos/TAGSCAN.COM
          DESTINATION BIN COMPONENT dos EXCLUDE_FROM_ALL)
  configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${dist}/LICENSE.TXT @ONLY NEWLINE_STYLE DOS)
  install(FILES ${dist}/ZARNTOOL.TXT ${dist}/LICENSE.TXT DESTINATION DOC/ZARNTOOL COMPONENT dos
          EXCLUDE_FROM_ALL)
  install(FILES ${dist}/ZARNTOOL.LSM DESTINATION APPINFO COMPONENT dos EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR DEB ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_VERSION ${ZARN_VERSION})
set(CPACK_PACKAGE_VENDOR "zarn")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update every copy of a file on a drive; print embedded version strings")
# Lines of the extended description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "update finds every copy of one file on a DOS drive (host directories act as
drives) and replaces each on request, keeping a .old backup; tagscan prints
the %VER version string embedded in any file.")
# The packaged programs carry no debugging information.
set(CPACK_STRIP_FILES ON)

# Each generator takes one component (see cpack_generators.cmake), installed
# into one package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_generators.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
