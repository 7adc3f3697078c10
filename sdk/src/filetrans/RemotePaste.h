// CRemotePaste: the files of one file-list announcement of the game machine,
// fetched into a local folder when the desktop pastes them.
//
// Entry names arrive as local-code-page text relative to the announcement's
// base, "\" between the parts of a name inside a copied folder. Each name is
// decoded to UTF-8 first (a CP936 character may hold a "\" byte) and then
// taken as names only: every part must be non-empty, not "." or "..", free of
// "/", ":" (drive and stream forms) and control bytes, and at most
// kMaxNamePart bytes, and a whole name has at most kMaxParts parts; an entry
// whose folder was not announced before it is refused too. One refused entry
// refuses the whole list, before anything is written. Files are made with
// O_EXCL and no link is followed, so a fetch only ever makes new files and
// folders inside the folder it is given.
//
// A file is read from the game machine in requests of at most 61440 bytes
// through the reader (the manager's ReadRemoteFile). It must end exactly at
// its announced size: a file that ends early, gives more, or cannot be
// written is removed and the fetch fails. Remote paths are the base followed
// by the entry's name as announced (bytes unchanged).
//
// Threads: one fetch at a time on one object (the clipboard's fetching
// thread); the reader and the progress are called on the fetching thread.
// The object holds no lock and calls out only to the reader, the progress
// and the stop test.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FileTransPackets.h"

class CRemotePaste {
public:
    static constexpr size_t kMaxNamePart = 255;
    static constexpr size_t kMaxParts = 64;

    // Reads up to capacity bytes of path from offset; the bytes read, with
    // *finished set at the end of the file or when the read gave up.
    using Reader = std::function<unsigned(uint16_t transferId, const std::string& path, uint8_t* buffer,
                                          uint32_t capacity, uint64_t offset, bool* finished)>;

    typedef struct stLocalEntry {
        std::vector<std::string> parts;  // UTF-8 names, outermost first
        bool folder = false;
        uint64_t size = 0;
        std::string remotePath;  // base + name, as announced
    } T_LocalEntry;

    // The list's entries as local names; false (and nothing in *out) when
    // any entry is refused.
    static bool LocalEntries(const filetranspkt::T_FileList& list, std::vector<T_LocalEntry>* out);
    // One remote name (local-code-page text) as its UTF-8 parts; false when
    // it is not a plain relative name.
    static bool NameParts(const std::string& remoteName, std::vector<std::string>* parts);

    // Bytes fetched so far and the bytes of all the list's files, after each
    // piece (on the fetching thread).
    using Progress = std::function<void(uint64_t done, uint64_t total)>;

    // Fetches every entry into folder (an existing, private folder) and gives
    // the paths of the top-level items, in order. False, with every file it
    // made removed, when the list is refused, a file does not arrive whole,
    // or stop() answers true. *localError (when given) is the error number
    // of a folder or file that could not be made or written (ENOSPC when the
    // disk is full), 0 when the fetch failed otherwise.
    static bool Fetch(const filetranspkt::T_FileList& list, const std::string& folder, const Reader& read,
                      const std::function<bool()>& stop, std::vector<std::string>* topLevel,
                      const Progress& progress = nullptr, int* localError = nullptr);

    // The next transfer id of the process (wraps after 65535).
    static uint16_t NextTransferId();
};
