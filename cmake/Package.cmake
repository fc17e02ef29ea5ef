# The Debian package of the native build (scripts/package makes it with
# cpack): the updater, the emulator and its mode-line control, their man
# pages, bash completion, changelog and copyright, under /usr. Binaries
# are stripped; the dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gps-fw-update)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "GPS firmware updater developers <gps-fw-update@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for a handheld's GPS receiver chip, and its emulator")
set(CPACK_PACKAGE_DESCRIPTION "gps-fw-update rewrites the NOR flash of the GPS receiver chip inside a
handheld over the chip's serial line from an S-record firmware file, and
reads, verifies or erases that flash. gps-chip-sim emulates the chip (its
processor, boot ROM, UART, clocks and 67 NOR flash parts) on a
pseudo-terminal, and gps-chip-sim-control switches the emulated chip's
GPS mode line.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
