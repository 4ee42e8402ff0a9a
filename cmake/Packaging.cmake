# Desktop install and the Debian package.
#
#   cmake --install <build> [--prefix /usr]   the programs, their manual pages, the menu entry,
#                                             the icon, the copyright file and the changelog
#   cd <build> && cpack -G DEB                 tq08r-console_<version>_<arch>.deb
include(GNUInstallDirs)

if(UNIX AND NOT APPLE)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/tq08r-console.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/src/console/resources/tq08r-console.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

  # Files installed compressed, as Debian wants manual pages and changelogs: gzip -9 without
  # a name or time stamp, so that the same source gives the same bytes. Compressed when
  # CMake configures; a change of the source configures again.
  find_program(TQ08R_GZIP gzip REQUIRED)
  function(tq08r_install_gzipped source name destination)
    set(out ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    execute_process(COMMAND ${TQ08R_GZIP} -9nc ${source} OUTPUT_FILE ${out} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip could not compress ${source}")
    endif()
    install(FILES ${out} DESTINATION ${destination})
  endfunction()

  # One manual page per installed program, packaging/man/<program>.1, installed with the
  # program's target. A further program: its page in packaging/man and one line here.
  function(tq08r_manual_page program target)
    if(TARGET ${target})
      tq08r_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/man/${program}.1 ${program}.1
                            ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endfunction()
  tq08r_manual_page(tq08r-console tq08r-console)
  tq08r_manual_page(tq08r-sim tq08r-sim)
  tq08r_manual_page(tq08r tq08r)

  set(tq08r_docdir ${CMAKE_INSTALL_DATADIR}/doc/tq08r-console)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${tq08r_docdir})
  # The package's version has no Debian revision: a native package, whose changelog is
  # changelog.gz.
  tq08r_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/changelog changelog ${tq08r_docdir})
endif()

set(TQ08R_PACKAGE_MAINTAINER "TQ08-R console maintainers <tq08r@corvane.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME tq08r-console)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Configuration and test console for the TQ08-R analog-output module")
# The package's long description, in lines of at most 80 characters as Debian wants them.
set(CPACK_PACKAGE_DESCRIPTION
    "Sets and reads the TQ08-R module's communication parameters and the present
and power-up values of its four analog outputs (0-10 V / 0-20 mA) over Modbus
RTU on a serial line, with a traffic monitor of every frame. Includes the
command line tq08r for scripted commissioning, and tq08r-sim, a simulated
module on a pseudo-terminal for trying both without hardware.")
set(CPACK_PACKAGE_CONTACT "${TQ08R_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tq08r-console)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/\\\\.git/")

if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TQ08R_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.corvane.com/")
  # What is loaded at run time without being linked: the window-system plugins and the
  # CJK font that draws the Chinese texts. The libraries the programs link (Qt, libmodbus,
  # the C and C++ runtime) follow from dpkg-shlibdeps, with the versions this build needs;
  # without it they are named here.
  # Qt SQL's SQLite driver is a plugin, loaded for the commissioning book.
  set(TQ08R_DEB_DEPENDS qt6-qpa-plugins fonts-noto-cjk libqt6sql6-sqlite)
  find_program(TQ08R_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TQ08R_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    # libqt6httpserver6 (with libqt6network6): the book's progress board.
    list(APPEND TQ08R_DEB_DEPENDS libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6
         libqt6sql6 libqt6network6 libqt6httpserver6)
    if(TARGET tq08r-sim)
      list(APPEND TQ08R_DEB_DEPENDS libmodbus5)
    endif()
  endif()
  list(JOIN TQ08R_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  # Qt SQL's PostgreSQL driver: a team's book on a server (a file needs none).
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql")
  # The meter module's library: the command line works without it (and says
  # so when a meter is asked for).
  if(TARGET tq08r-meter)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsigrok4")
    if(CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
      configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake.in
                     ${PROJECT_BINARY_DIR}/CPackProject.cmake @ONLY)
      set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProject.cmake)
    endif()
  endif()
else()
  set(CPACK_GENERATOR ZIP)
endif()

include(CPack)

# Builds the package from this build tree and checks what it holds and needs.
if(TQ08R_BUILD_TESTS AND UNIX AND NOT APPLE)
  find_program(TQ08R_DPKG_DEB dpkg-deb)
  if(TQ08R_DPKG_DEB)
    if(TARGET tq08r-sim)
      set(sim_flag --with-sim)
    else()
      set(sim_flag --without-sim)
    endif()
    add_test(NAME app.package
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-package ${PROJECT_BINARY_DIR} ${sim_flag})
    # Run once, in the plain suite: the sanitizers add nothing to a package.
    set_tests_properties(app.package PROPERTIES TIMEOUT 300 LABELS "package;once")
  endif()
endif()
