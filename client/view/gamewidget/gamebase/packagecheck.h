// The check of an H5 package's directory before anything of it is unpacked.
//
// Every entry must name a place inside the destination (ZipInterface's rule:
// not absolute, no drive letter, no ".." component, either separator) and
// none may be marked as a symbolic link (an archive made on Unix keeps the
// file mode in the upper half of the external attributes). The archive is
// read with minizip; nothing is extracted.
//
// Threads: any thread; no state. No Qt, so the fuzz programs build it.
#pragma once

#include <string>

class PackageCheck {
public:
    enum Result { kOk = 0, kUnreadable = -1, kEscapes = -2, kLink = -3 };
    // kOk, or the verdict on the first entry that fails (kUnreadable for a
    // file that is no readable zip archive).
    static int check(const std::string& zipPath);
};
