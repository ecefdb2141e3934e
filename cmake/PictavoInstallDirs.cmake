# Where `cmake --install` puts each file, all below CMAKE_INSTALL_PREFIX and
# named after GNUInstallDirs, so a distribution package (prefix /usr), a local
# build (/usr/local) and a staged install (DESTDIR) all work the same way.
# The paths systemd, polkit and the wire fix (socket, logs, the admin unit
# folder, polkit's action folder) are not under the prefix; the installer
# (`install-helper`, run as root) puts the helper's copies there.
include(GNUInstallDirs)

# Each install rule names its folder relative to the prefix (the *_REL names),
# so that the prefix given at install time (cmake --install --prefix P) holds
# everything; the full paths are those of the prefix configured here.
#
# The package folder: the helper as built, its unit files, the group drop-in
# template and the installer the client runs through pkexec.
set(PICTAVO_PACKAGE_REL "${CMAKE_INSTALL_LIBDIR}/pictavo")
set(PICTAVO_PACKAGE_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/pictavo")
set(PICTAVO_INSTALLER_PATH "${PICTAVO_PACKAGE_DIR}/install-helper")
# Where the installer puts the helper the service runs. Both follow the prefix.
set(PICTAVO_HELPER_REL "${CMAKE_INSTALL_LIBEXECDIR}/pictavo/${HELPER_LABEL}")
set(PICTAVO_HELPER_PATH "${CMAKE_INSTALL_FULL_LIBEXECDIR}/pictavo/${HELPER_LABEL}")
set(PICTAVO_POLICY_REL "${CMAKE_INSTALL_DATADIR}/polkit-1/actions/${HELPER_LABEL}.policy")
# From the package folder back up to the prefix ("../../.."): the installed
# scripts find the prefix, and so their files, from where they are.
file(RELATIVE_PATH PICTAVO_PACKAGE_TO_PREFIX "/p/${PICTAVO_PACKAGE_REL}" "/p")
string(REGEX REPLACE "/$" "" PICTAVO_PACKAGE_TO_PREFIX "${PICTAVO_PACKAGE_TO_PREFIX}")
set(PICTAVO_SYSTEMD_UNIT_DIR "/etc/systemd/system" CACHE PATH
    "Where the installer puts the units")
set(PICTAVO_POLKIT_ACTIONS_DIR "/usr/share/polkit-1/actions" CACHE PATH
    "Where polkit reads action files; the installer copies the policy there")

# For the desktop program and its product data (face file, theme archive,
# catalogues, guide): install them below this, e.g.
#   install(DIRECTORY ${PICTAVO_STAGED_DATA_DIR}/ DESTINATION ${PICTAVO_DATA_INSTALL_DIR})
#   install(FILES pictavo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# packaging.cmake_install then checks that they land below the prefix too.
set(PICTAVO_DATA_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/pictavo")
set(PICTAVO_INSTALL_COMPLETIONSDIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
# Serves the socket where no systemd runs (containers, rescue systems).
set(PICTAVO_SERVE_PATH "${PICTAVO_PACKAGE_DIR}/serve-helper")
