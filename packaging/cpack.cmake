# The Debian package: `cmake --build build --target package` makes
# build/brenvo_<version>_<arch>.deb from the install rules, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${BRENVO_PACKAGE_PREFIX})
set(CPACK_PACKAGE_CONTACT "Brenvo developers <brenvo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host program for VexloD USB universal device programmers")
set(CPACK_PACKAGE_DESCRIPTION
  "Reads, programs, verifies and erases EPROMs, EEPROMs, flash, microcontrollers,\n\
programmable logic, static RAMs, NAND and eMMC with VexloD USB programmers.\n\
The package holds the desktop program brenvo, the command line brenvo-cli,\n\
the chip catalogue and a udev rule that gives the user at the seat access to\n\
the programmers without root.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Completion needs bash-completion; the Chinese texts need a CJK font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, fonts-wqy-microhei")
# Dependencies from the libraries the programs actually link; without
# dpkg-shlibdeps, the runtime packages of the libraries in tools/debian-packages.txt.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libqt6core6, libqt6gui6, libqt6widgets6, libqt6network6, libusb-1.0-0, libfmt9, libssl3, zlib1g, libdeflate0, libisal2")
endif()
include(CPack)
