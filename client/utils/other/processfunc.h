// Process lookups, the program's folder and start with the desktop session.
#pragma once

#include <string>

// The folder of the running executable, with its trailing separator, in the
// file system's own bytes (never converted to the local code page).
std::string GetExecutableDir();
// The id of the first running process (in list order) whose executable file
// name equals name exactly (case-sensitive, byte for byte as the file system
// holds it); 0 when none;
// -1 when the process list cannot be read.
int GetProcessIdByName(const char* name);
// True when a process with that id runs. False when none does, and false
// (logged) when the process list cannot be read.
bool IsProcessAlive(int pid);
// on: the program starts with the user's session, under the application's
// name; off: it no longer does.
void SetAutoRun(bool on);
