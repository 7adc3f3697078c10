// Start with the desktop session.
//
// Stands in for a value under the current user's Run key
// (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run), whose
// name is the application's name and whose data is the program's full path.
// On Linux that is an XDG autostart entry: the desktop file
// "<application name>.desktop" in $XDG_CONFIG_HOME/autostart (else
// ~/.config/autostart), which desktop sessions start at log-in.
//
// The application name becomes a file name: letters, digits, ".", "-" and
// "_" stay, every other byte becomes "_" (so no name leaves the folder). The
// program path is written as one quoted argument of the entry's Exec key, so
// blanks or quotes in it never split it or add arguments.
#pragma once

#include <string>

namespace win {

// on: writes (or rewrites) the entry for the program; off: removes it.
// True when the entry is in the asked state afterwards.
bool SetAutoStart(const std::string& appName, const std::string& programPath, bool on);
// True when an entry of that name exists.
bool AutoStartEnabled(const std::string& appName);
// The file the entry lives in.
std::string AutoStartEntryPath(const std::string& appName);
// The entry's text for that program (no I/O).
std::string BuildAutoStartEntry(const std::string& appName, const std::string& programPath);

}  // namespace win
