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
// The user's own runtime folder, for the sockets and lock files by which the
// program's instances find each other: a folder that no other account can
// create, fill or replace. $XDG_RUNTIME_DIR when it is set to an absolute path
// of a real folder (not a link) owned by this user with no access for group
// or others; else "<temp>/tervane-<uid>" (<temp> is $TMPDIR, else /tmp),
// created with mode 0700 when missing and checked the same way (a folder of
// this user that is open to others is closed to 0700). "" with errno set when
// neither can be had, e.g. when another account made that folder first.
std::string UserRuntimeFolder();
// A private folder of the library's own in the user's cache folder on disk,
// for large data that outlives no use (pasted files): <cache>/<name>, where
// <cache> is $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache
// (the account's home when HOME is unset); <cache> is made 0700 when missing
// and <name> is made 0700, or must be this user's real folder (not a link),
// whose mode is then made 0700. "" with errno set when it cannot be had.
std::string UserCacheFolder(const std::string& name);
// Any text (a registry key, a mutex name) as one file-name component that can
// never leave its folder: letters, digits, "-" and "_" stay, every other byte
// becomes "%XX"; a very long result is shortened and ends in a hash of the
// whole text. Never empty, never "." or "..", never contains "/".
std::string SafeFileName(const std::string& text);

}  // namespace win
