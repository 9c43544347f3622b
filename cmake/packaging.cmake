# `make deb`: two Debian packages made by CPack from the install components of
# data/CMakeLists.txt, into <build>/packages:
#
#   kestrune         the game: its program (in /usr/games), assets, desktop
#                    entry, icons, AppStream metadata and manual page
#   kestrune-server  the server and the bot, the zone maps, the systemd
#                    service and its configuration file (a conffile)
#
# Dependencies are computed from the binaries (dpkg-shlibdeps); binaries are
# stripped. The packages install under /usr, so the build must be configured
# with -DCMAKE_INSTALL_PREFIX=/usr (the Makefile's `deb` target does that):
# the service and the configuration's place are fixed at configure time.
# cpack installs what the build made; it does not build the whole tree first
# (make deb builds it, then the package test's fixture runs cpack).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kestrune developers")
set(CPACK_PACKAGE_CONTACT "The Kestrune developers <maintainers@kestrune.example>")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL game server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kestrune.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME kestrune)
set(CPACK_DEBIAN_GAME_DESCRIPTION "top-down pixel-art zombie survival game
Kestrune starts in a prison cell overrun by the infected and crosses ten
zones of forest, river and coast to the beach, where a dinghy and a rescue
ship end the run. Food, weapons, a cure and the survivors met on the way
decide how far a player gets.
.
The game plays alone or together on a Kestrune server, with chat, voice
and trading between players; everything is drawn at 480x270 through an
indexed palette, with palettes for colour-blind players.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kestrune-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "game server for Kestrune
The reference server of the Kestrune survival game runs the shared world
of a multiplayer game and relays voice chat between players. It comes
with a systemd service (its own dynamic user, a state directory and a
strict sandbox) reading /etc/kestrune/server.toml, and speaks the Agones
SDK's REST API when a fleet manager runs it.
.
The package also holds kestrune-bot, a headless player for trying a
server and loading it with many players.")
# The configuration file is the administrator's: a conffile.
file(WRITE ${CMAKE_BINARY_DIR}/cpack-control/server/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/kestrune/server.toml\n")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/cpack-control/server/conffiles)

# Refuse to package a tree configured for another prefix.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-control/project-config.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "if(NOT \"${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")\n"
     "    message(FATAL_ERROR \"[package] the build is configured for ${CMAKE_INSTALL_PREFIX}; \"\n"
     "                        \"configure it with -DCMAKE_INSTALL_PREFIX=/usr (make deb does)\")\n"
     "endif()\n")

include(CPack)
