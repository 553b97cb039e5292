# Read by cpack once per generator: the Debian package holds the Linux
# programs, the zip the DOS distribution with its files at the top.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL linux)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL dos)
  set(CPACK_PACKAGE_FILE_NAME zarntool)
  set(CPACK_ARCHIVE_FILE_NAME zarntool)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
