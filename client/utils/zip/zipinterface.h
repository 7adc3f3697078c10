// Unpacks a zip archive into a folder (the H5 game packages).
//
// The archive and destination paths are file-system paths, used byte for byte;
// entry names are texts in the local code page (as an archive made on a
// Chinese-locale system holds them) and are decoded before they reach the
// file system. "/" and "\" are both accepted as separators, in the arguments
// and in the entry names; an entry is a folder when it has the folder
// attribute alone or its decoded name ends with a separator. minizip reads
// the archive's directory and finds each entry's data; this class walks the
// entries, makes the folders, and inflates the data with zlib into the files,
// with the entry's 64-bit sizes, so that an entry of 4 GiB or more arrives
// whole (minizip itself takes the sizes from the 32-bit fields alone).
//
// Every entry must stay inside the destination folder: a file entry whose name
// is absolute or holds a ".." component is refused (-4); a folder entry of that
// kind is not created and extraction goes on. Links already inside the
// destination are never followed: every level below it is opened without
// following a link, so a file entry whose path meets a link is refused (-4)
// and a folder entry of that kind is not created; an existing file is
// replaced by a new one, never written through another name of it. Entries
// are inflated in chunks of a fixed size, so a large entry never needs a
// buffer of its whole size, and an entry whose size or checksum does not
// match its data fails like a read error (-6): an entry that inflates past
// its declared size is stopped there, never written beyond it.
//
// Before anything is written, the declared sizes of all file entries are
// added up: an archive that would unpack to more than the maximum (a setting
// of this class, 2 GiB unless set) is refused as a whole (-8) and nothing of
// it reaches the disk.
#pragma once

#include <cstdint>
#include <string>

class ZipInterface {
public:
    enum Result {
        kOk = 0,
        kOpenArchive = -1,  // the archive cannot be opened
        kGlobalInfo = -2,   // the number of entries cannot be read
        kEntryInfo = -3,    // an entry's information cannot be read
        kCreateFile = -4,   // an output file cannot be created (or lies outside)
        kOpenEntry = -5,    // an entry cannot be opened for reading
        kReadEntry = -6,    // reading an entry's data fails, or its checksum is wrong
        kWriteFile = -7,    // writing an output file fails
        kTooLarge = -8,     // the entries' declared sizes add up to more than the maximum,
                            // or the archive has (or its paths make) more files and
                            // folders than the maximum
    };

    // The most an archive may unpack to, in bytes (the sum of its entries'
    // declared sizes). Any thread; read at the start of each unzip.
    static constexpr uint64_t kDefaultMaxUnpackedSize = uint64_t(2) << 30;
    static void setMaxUnpackedSize(uint64_t bytes);
    static uint64_t maxUnpackedSize();
    // The most entries (files and folders) an archive may hold, and the most
    // files and folders an unzip makes (the folders a file's path implies
    // included): each costs a file or folder on disk however small it is.
    // Any thread; read at the start of each unzip.
    static constexpr uint64_t kDefaultMaxEntries = 20000;
    static void setMaxEntries(uint64_t entries);
    static uint64_t maxEntries();

    // Size of the piece read from an entry and written to its file at a time.
    static constexpr unsigned kChunkSize = 256 * 1024;

    // Extracts every entry of the archive into the destination folder; one of
    // the results above. Entries extracted before a failure stay on disk.
    static int unzip(const std::string& zipPath, const std::string& destDir);
    // Creates every level of a "\"- or "/"-separated file-system path; true
    // when the deepest level was created by this call (false when it existed
    // already or failed).
    static bool makeDirs(const std::string& path);
    // Every occurrence of from replaced by to, the search going on after the
    // inserted text.
    static std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);
    // An entry's sizes from its central header's fields (uncompressed,
    // compressed) and its extra field: a field of 0xFFFFFFFF stands for the
    // 64-bit value in the extra field's Zip64 block (id 1), where the values
    // so marked follow in that order, 8 bytes each. A marked value the block
    // lacks stays as it was.
    static void zip64Sizes(const std::string& extraField, uint64_t* uncompressed, uint64_t* compressed);
    // True when an entry name (local code page, either separator) names a
    // place inside the destination folder: not absolute, no drive letter, no
    // ".." component.
    static bool isContained(const std::string& entryName);
};
