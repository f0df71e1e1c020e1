# The packages, made by cpack in the build folder after the build.
# Linux (`cpack -G DEB`): two Debian packages, so that a server installs the
# command line without Qt: vornel-db (the command line, its systemd units)
# and vornel (the window), which depends on it. Their library dependencies
# are computed by dpkg-shlibdeps.
# Windows (`cpack -G ZIP`, `cpack -G NSIS` in build-windows/):
# vornel.exe and vornel-db.exe with the DLLs they need (the C++ runtime is
# linked in), as a ZIP and as Vornel-<version>-setup.exe.
set(CPACK_PACKAGE_VENDOR "Equipe Vornel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})

if(WIN32)
  install(FILES ${VORNEL_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_MONOLITHIC_INSTALL ON)
  set(CPACK_PACKAGE_NAME Vornel)
  set(CPACK_PACKAGE_FILE_NAME "Vornel-${PROJECT_VERSION}-win64")
  # The installer comes from Vornel's own template (packaging/windows):
  # for one user or for everyone, bin\ on the PATH if asked, in Portuguese.
  set(CPACK_MODULE_PATH "${PROJECT_SOURCE_DIR}/packaging/windows")
  set(CPACK_NSIS_MUI_ICON "${PROJECT_BINARY_DIR}/src/window_win32/logo32.ico")
  set(CPACK_NSIS_MUI_UNIICON "${PROJECT_BINARY_DIR}/src/window_win32/logo32.ico")
  # A 64-bit installer, as the programs: it runs where they run.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
  set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack_file_names.cmake")
  include(CPack)
  return()
endif()

# What each package holds: the install() rules name their component, db or
# window. The Debian documents every package carries (its copyright and its
# changelog, compressed as Debian wants it: gzip -9n) are installed by
# `cmake --install` too.
set(VORNEL_PACKAGE_MAINTAINER "Equipe Vornel <equipe@vornel.com.br>"
    CACHE STRING "The Debian packages' maintainer")
configure_file(packaging/debian/changelog.in generated/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/generated/debian/changelog
                COMMAND_ERROR_IS_FATAL ANY)
set(VORNEL_PACKAGE_COMPONENTS db)
if(VORNEL_BUILD_GUI)
  list(APPEND VORNEL_PACKAGE_COMPONENTS window)
endif()
set(VORNEL_DEB_NAME_db vornel-db)
set(VORNEL_DEB_NAME_window vornel)
foreach(component IN LISTS VORNEL_PACKAGE_COMPONENTS)
  install(FILES packaging/debian/copyright ${PROJECT_BINARY_DIR}/generated/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VORNEL_DEB_NAME_${component}}
          COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${VORNEL_DEB_NAME_${component}})
endforeach()

# The systemd units: vornel-compact@.service and its timer (the instance
# names the folder), where systemd looks for a package's units (under
# /usr/local for `cmake --install` with the default prefix).
install(FILES "packaging/systemd/vornel-compact@.service" "packaging/systemd/vornel-compact@.timer"
        DESTINATION lib/systemd/system COMPONENT db)
install(FILES packaging/systemd/vornel-compact.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vornel-db/examples COMPONENT db)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${VORNEL_PACKAGE_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORNEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_DB_DESCRIPTION
    "compacta bancos de dados do Microsoft Access em lote (linha de comando)
O vornel-db lê, confere, compacta e repara bancos de dados do Access (Jet 3,
Jet 4 e ACE, .mdb e .accdb, também os protegidos por senha) com um mecanismo
próprio, sem componentes da Microsoft. O comando compact-folder compacta todos
os bancos de uma pasta, com cópia de segurança de cada um, e deixa cada banco
inteiro se for interrompido.
.
A unidade do systemd vornel-compact@.timer compacta uma pasta toda noite.")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "compacta bancos de dados do Microsoft Access em lote (janela)
A janela do Vornel: escolha uma pasta, e ela lista os seus bancos de dados do
Access e compacta todos eles com um clique, como o vornel-db compact-folder.")
# The window needs Qt's platform plugins to open and its translations to speak
# Portuguese; neither is a library dpkg-shlibdeps would find.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
    "vornel-db (= ${PROJECT_VERSION}), qt6-qpa-plugins, qt6-translations-l10n")
include(CPack)
