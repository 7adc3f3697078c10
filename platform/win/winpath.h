// Program folder and path joining.
//
// Stands in for GetModuleFileName and the "\"-joined paths of the Windows
// build. On Linux the program folder comes from /proc/self/exe and paths are
// joined with "/". Every deliverable joins paths through JoinPath only.
#pragma once

#include <string>

namespace win {

// Folder of the process's executable, with a trailing "/" ("" when unknown).
std::string ProgramFolder();
// Full path of the process's executable ("" when unknown).
std::string ProgramFile();
// a + "/" + b with exactly one separator between them; either may be empty.
// A "\" separator written by callers in Windows style is turned into "/".
std::string JoinPath(const std::string& a, const std::string& b);
// A path as the file system takes it: every "\" separator becomes "/". The
// bytes are not converted otherwise: a path stays in the file system's own
// encoding from /proc/self/exe to open(), whatever it holds (a round trip
// through the local code page would lose every character outside it).
std::string FsPath(const std::string& path);
// Creates the folder and its parents (mode 0755, or the given mode for the
// last one). True when the folder exists afterwards.
bool MakeFolders(const std::string& path, unsigned mode = 0755);
// True when the path names an existing regular file / folder.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Any text (a registry key, a mutex name) as one file-name component that can
// never leave its folder: letters, digits, "-" and "_" stay, every other byte
// becomes "%XX"; a very long result is shortened and ends in a hash of the
// whole text. Never empty, never "." or "..", never contains "/".
std::string SafeFileName(const std::string& text);

}  // namespace win
