# Packages, by CPack: a .deb of the Linux build (cpack -G DEB) and a zip of
# the Windows build (cpack -G ZIP). Both take the version from project() and
# hold what cmake --install puts in place, with the binaries stripped.
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VENDOR "the kestrel developers")
set(CPACK_PACKAGE_CONTACT "the kestrel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "programmer for 89S51, 89LS51, 89S52, 89LS52, 89S8253, 89S2051 and 89S4051 flash microcontrollers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "programmer for 89S51, 89LS51, 89S52, 89LS52, 89S8253, 89S2051 and 89S4051 flash microcontrollers
kestrel programs 8051-family flash microcontrollers in their target circuit
through their serial programming interface: identify, erase, blank-check,
write, verify, read back into Intel HEX files, lock, fuses, serial numbers
and an erase counter. It reaches the chip through an FTDI USB chip in
bit-bang mode (libftdi1), a USBasp with a firmware for AT89S chips
(libusb-1.0), an Arduino running the ArduinoISP sketch, the GPIO lines or
the hardware SPI of a Linux board (Raspberry Pi), or a PC parallel port with a simple cable; a simulated target lets it
run without any of them. udev rules give the FTDI chips, USBasp boards, GPIO
chips and spidev devices to the groups plugdev, gpio and spi.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# The .deb: its dependencies are found from the shared libraries that the
# binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
