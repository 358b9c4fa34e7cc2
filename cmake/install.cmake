# Installing like a tool: the two programs in bin/, the image in share/linkping/,
# the manual pages in share/man/man1/, bash completion, and this README and the
# board guide as documentation. `cpack` (make package) wraps the same files in
# a Debian package installed under /usr.
include(GNUInstallDirs)

foreach(program linkping linkping-emu)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
if(LINKPING_BUILD_IMAGE)
    install(FILES ${LINKPING_ELF} ${LINKPING_FIRMWARE_DIR}/linkping.hex
                  ${LINKPING_FIRMWARE_DIR}/linkping.bin
            DESTINATION ${CMAKE_INSTALL_DATADIR}/linkping)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/linkping.1 ${CMAKE_SOURCE_DIR}/docs/man/linkping-emu.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/tools/completion/linkping
              ${CMAKE_SOURCE_DIR}/tools/completion/linkping-emu
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The README links into docs/, so the guides keep that folder beside it.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB linkping_guides CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${linkping_guides} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME linkping)
set(CPACK_PACKAGE_VENDOR "linkping")
set(CPACK_PACKAGE_CONTACT "linkping maintainers <linkping@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "serial-link round-trip timer: host tool, emulated MSP432P401R board and firmware image")
set(CPACK_PACKAGE_DESCRIPTION
    "linkping measures how long the far end of a serial link takes to answer one-byte pings, with firmware for a TI MSP432P401R LaunchPad (installed as an image to flash), an emulated board that runs that image, and the host tool that plays the far end.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Library dependencies from the programs themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without debugging information: the programs are 16 MB each with it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openocd, gdb-multiarch")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
