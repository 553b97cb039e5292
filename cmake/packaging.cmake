# Release files, made by `cmake --build build --target package`:
# - zarn-tools_<version>_<arch>.deb: the Linux programs and their manual
#   pages (component "linux", the install rules without a component of their
#   own; `apt install ./zarn-tools_*.deb`);
# - zarntool.zip: the DOS programs laid out as FreeDOS packages are, BIN\ with
#   the .COM files, DOC\ZARNTOOL\ with a plain-text manual (CR LF line ends,
#   80 columns) and APPINFO\ZARNTOOL.LSM with the package description
#   (component "dos", not part of `cmake --install`).
# Included at the end of the top CMakeLists.txt, after every install rule.
set(ZARN_VERSION 1.0)
set(ZARN_COPYING_POLICY "not yet chosen" CACHE STRING "Licence named in the DOS package description")
# Honours SOURCE_DATE_EPOCH, so a release can be built again byte for byte.
string(TIMESTAMP ZARN_ENTERED_DATE "%Y-%m-%d" UTC)

if(TARGET tagscan_com AND TARGET update_com)
  set(dist ${CMAKE_BINARY_DIR}/dist)
  configure_file(${CMAKE_SOURCE_DIR}/dist/ZARNTOOL.TXT.in ${dist}/ZARNTOOL.TXT @ONLY NEWLINE_STYLE DOS)
  configure_file(${CMAKE_SOURCE_DIR}/dist/ZARNTOOL.LSM.in ${dist}/ZARNTOOL.LSM @ONLY NEWLINE_STYLE DOS)
  install(FILES ${CMAKE_BINARY_DIR}/dos/UPDATE.COM ${CMAKE_BINARY_DIR}/dos/TAGSCAN.COM
          DESTINATION BIN COMPONENT dos EXCLUDE_FROM_ALL)
  install(FILES ${dist}/ZARNTOOL.TXT DESTINATION DOC/ZARNTOOL COMPONENT dos EXCLUDE_FROM_ALL)
  install(FILES ${dist}/ZARNTOOL.LSM DESTINATION APPINFO COMPONENT dos EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR DEB ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME zarn-tools)
set(CPACK_PACKAGE_VERSION ${ZARN_VERSION})
set(CPACK_PACKAGE_VENDOR "zarn")
set(CPACK_PACKAGE_CONTACT "zarn developer <dev@zarn.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update every copy of a file on a drive; print embedded version strings")
set(CPACK_PACKAGE_DESCRIPTION
  "update finds every copy of one file on a DOS drive (host directories act as drives) and replaces each on request, keeping a .old backup; tagscan prints the %VER version string embedded in any file.")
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

include(CPack)
