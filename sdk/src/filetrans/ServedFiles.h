// CServedFiles: the local files the game machine may read, namely the files
// of the latest local file-list announcement, and the answer to its data
// requests (0xA2) for them.
//
// A request names a file by the path the announcement gave it (base folder
// and entry name, as the peer joins them); only a path that matches an
// announced one byte for byte is served. Each announced file is recorded
// with its device and inode when it is announced, and a read opens the
// recorded path without following a final symlink and checks that it is
// still that regular file: a file replaced by a symlink or another file
// since the announcement, or a path that reaches elsewhere through a
// symlinked folder, is refused like a file that was never announced.
//
// Threads: the clipboard thread replaces the set (SetServedFiles, Clear);
// the streaming library's callback thread and the sender thread read it.
// Every operation takes the object's own lock, never held during file reads.
// The lock is never held while calling out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FileTransPackets.h"

class CServedFiles {
public:
    typedef struct stServedFile {
        std::string wirePath;  // as announced: base folder and entry name
        std::string diskPath;  // the file on disk
    } T_ServedFile;

    // Replaces the set. A file is kept only when its disk path is absolute,
    // already canonical (no "." or ".." parts, no symlink anywhere in it) and
    // names a regular file; the others are left out. Returns the count kept.
    size_t SetServedFiles(const std::vector<T_ServedFile>& files);
    void Clear();

    bool IsServed(const std::string& wirePath) const;

    // Opens a served file for reading (close it with close()). -1 when the
    // path is not served or no longer names the announced file. *size gets
    // the file's size when it is not null.
    int Open(const std::string& wirePath, uint64_t* size) const;

    // The reply form of 0x99 for one 0xA2: the file's size (0 when it is not
    // served or cannot be read), the request's offset, then at most 61440
    // bytes from that offset with status 0, or status 1 and nothing more.
    void AnswerDataRequest(const filetranspkt::T_DataRequest& request, std::vector<uint8_t>* reply) const;

private:
    struct Recorded {
        std::string diskPath;
        dev_t device = 0;
        ino_t inode = 0;
    };

    bool Find(const std::string& wirePath, Recorded* out) const;

    mutable std::mutex m_lock;
    std::map<std::string, Recorded> m_files;  // by wire path
};
