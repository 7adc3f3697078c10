// The local side of a file-list announcement: the entries of the files and
// folders copied on the desktop (folders walked), their base folder as the
// game machine joins it with the names, and the files it may then read.
//
// Names on the wire are relative to the base: a copied item's own name, and
// "\"-joined relative names inside a copied folder. The base is the folder of
// the first copied item in the Windows form the wire keeps ("/" turned into
// "\", ending in "\"); a served file's wire path is the base followed by its
// entry name, and its disk path is where it really is, so items copied from
// several folders are each served from their own place. On the wire, names
// and the base are local-code-page (CP936) text, as the game machine reads
// them; disk paths keep the file system's bytes and never pass through the
// code page. An item whose name CP936 cannot carry is left out (logged),
// never sent garbled; a base it cannot carry leaves nothing to announce.
//
// Only regular files and folders are listed: symlinks and other kinds are
// left out, inside folders and at the top, so a walk never leaves the copied
// trees and never loops. Items whose wire path would pass 259 bytes are left
// out too (the game machine could not ask for them). A walk stops at
// kMaxEntries entries and then gives nothing, as for an unreadable path.
//
// Threads: any thread; no shared state. It reads the file system only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FileTransPackets.h"
#include "ServedFiles.h"

namespace filetransutil {

constexpr size_t kMaxEntries = 20000;
constexpr size_t kMaxWirePath = 259;

constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeArchive = 0x20;

typedef struct stLocalFileList {
    filetranspkt::T_FileList list;                   // entries and base, as announced
    std::vector<CServedFiles::T_ServedFile> served;  // every listed file, by wire path
} T_LocalFileList;

// The entries of absolute paths, in order: a file gives one entry (its name,
// attributes, size and write time), a folder its walk. *out is reset first.
// False, with nothing in *out, when the list is empty, a path is not
// absolute or cannot be read, or the walk reaches kMaxEntries.
bool GetFileAttributeList(const std::vector<std::string>& paths, T_LocalFileList* out);

// Adds the folder's own entry (relative wire name, attributes 0x10, sizes and
// times 0) and then its items sorted by name: files with a zero write time,
// folders walked in turn. A folder that cannot be listed gives only its own
// entry. False when kMaxEntries is reached.
bool CollectDirectoryEntries(const std::string& folder, const std::string& relative, T_LocalFileList* out);

// A Unix time as a FILETIME (100 ns since 1601-01-01).
uint64_t FileTimeOf(int64_t seconds, long nanoseconds);

// The wire form of a disk folder: "/" turned into "\", with a trailing "\"
// (still in the file system's bytes).
std::string WireFolder(const std::string& folder);

// A file-system name (UTF-8) as wire text (CP936); false, logged, when CP936
// cannot carry it.
bool WireName(const std::string& fsName, std::string* wire);

}  // namespace filetransutil
