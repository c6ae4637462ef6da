# The Debian package, made by CPack's DEB generator from the install rules
# (data/CMakeLists.txt): one description of the installed layout serves
# `cmake --install` and the package, and the package is made from the binaries
# already built in this tree (no second build). Shared-library dependencies
# are computed by dpkg-shlibdeps; features that degrade gracefully are only
# recommended. Build it with scripts/package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalin-host)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Corvalin Host developers")
set(CPACK_PACKAGE_CONTACT "${CORVALIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show and control this computer's windows from a phone or tablet")
set(CPACK_PACKAGE_DESCRIPTION "Corvalin Host lets a paired phone or tablet show and control single
application windows of this computer. The device lists the applications,
opens one, receives a live low-latency video stream of that window fitted
to its screen, and its taps, drags, scrolls and keys reach the window.

Pairing is by a one-time code shown as a link and a QR code; all traffic is
one QUIC connection with mutual TLS 1.3 and pinned key fingerprints. It runs
in X11 sessions.

The package holds the host, corvalin-host, with its desktop entry and user
services, and the reference device client, corvalin-device.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Nearby discovery needs the Avahi daemon and SVG application icons need
# librsvg's pixbuf loader; without them the host works and says what is off.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, librsvg2-common")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

include(CPack)
