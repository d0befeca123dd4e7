// Where the window keeps the address it remembers: beside the program where
// its user may write that folder, else in the user's own configuration
// folder. A folder the system's packages own is never written, even by root.
#pragma once

#include <string>

namespace upsprobe {

// Whether `folder` (absolute) lies in a folder the system owns: /usr, /bin,
// /sbin, /lib, /lib32, /lib64, /libx32, /opt, /etc or /var, or below one.
// Programs installed there belong to a package or to the administrator, and
// every user runs the same copy.
bool IsSystemFolder(const std::string& folder);

// The host file of a window whose executable lies in `programFolder`
// (ending with "/"): beside the program when that folder is not a system
// folder and the user may write it; else
// $XDG_CONFIG_HOME/upsprobe/Veltrum-Host.txt (~/.config/upsprobe/... when
// XDG_CONFIG_HOME is unset, empty or relative). The empty text when
// neither is to be had: the address is then not remembered.
std::string HostFilePath(const std::string& programFolder);

// Saves the address into `hostFile`, creating the user's folder for it
// (mode 0700) where it is missing. An empty address removes the file.
// Returns whether the save worked.
bool SaveHostFile(const std::string& address, const std::string& hostFile);

}  // namespace upsprobe
