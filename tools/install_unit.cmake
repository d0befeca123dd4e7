# Installs upsprobe-exporter.service for the prefix being installed into,
# run by `cmake --install` (so --prefix decides): into the folder
# `pkg-config systemd` names for the system's own units when the prefix is
# /usr (Debian 12: /lib/systemd/system); under the prefix's
# lib/systemd/system for another system prefix such as /usr/local; left out
# for a user's own prefix (under $HOME), where the system's service manager
# looks for no units and a user may not put any.
# Set by the install rule: UPSPROBE_UNIT_TEMPLATE,
# UPSPROBE_BINDIR (relative to the prefix), UPSPROBE_PKG_CONFIG.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(home "$ENV{HOME}")
if(home AND NOT home STREQUAL "/")
  get_filename_component(home "${home}" ABSOLUTE)
  string(FIND "${prefix}/" "${home}/" at)
  if(at EQUAL 0)
    message(STATUS "Not installing upsprobe-exporter.service: ${prefix} is a user's own "
                   "prefix; the exporter's system service is installed with a system prefix "
                   "such as /usr/local, as root")
    return()
  endif()
endif()

set(unit_dir "${prefix}/lib/systemd/system")
if(prefix STREQUAL "/usr" AND UPSPROBE_PKG_CONFIG)
  execute_process(COMMAND "${UPSPROBE_PKG_CONFIG}" --variable=systemdsystemunitdir systemd
    OUTPUT_VARIABLE named OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(NOT failed AND named MATCHES "^/")
    set(unit_dir "${named}")
  endif()
endif()

# ExecStart names the program where this installation puts it.
if(IS_ABSOLUTE "${UPSPROBE_BINDIR}")
  set(CMAKE_INSTALL_FULL_BINDIR "${UPSPROBE_BINDIR}")
else()
  set(CMAKE_INSTALL_FULL_BINDIR "${prefix}/${UPSPROBE_BINDIR}")
endif()
file(READ "${UPSPROBE_UNIT_TEMPLATE}" template)
string(CONFIGURE "${template}" unit @ONLY)
# Written in place rather than through file(INSTALL): the build tree is not
# the installing user's to write.
set(installed "${unit_dir}/upsprobe-exporter.service")
message(STATUS "Installing: $ENV{DESTDIR}${installed}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${unit_dir}")
file(WRITE "$ENV{DESTDIR}${installed}" "${unit}")
file(CHMOD "$ENV{DESTDIR}${installed}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
