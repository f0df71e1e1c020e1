# Read by cpack for each generator: the installer is named
# Vornel-<version>-setup.exe, the ZIP Vornel-<version>-win64.zip.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "Vornel-${CPACK_PACKAGE_VERSION}-setup")
endif()
