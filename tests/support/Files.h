// Files in tests: writing, reading and listing them. Header only.
// Threads: FilesBelow is for one thread at a time (the walk's callback
// reaches its result through statics); the others may be called anywhere.
#pragma once

#include <ftw.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// Writes the file (replacing it), creating its folders.
inline void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when something (a link too, followed or not) has the name.
inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// How many descriptors of this process are open on the file at `path`
// (matched by device and inode); -1 when it cannot be read.
inline int OpenDescriptorsOn(const std::string& path) {
    struct stat want;
    if (stat(path.c_str(), &want) != 0) return -1;
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        struct stat st;
        if (stat(it->path().c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) ++count;
    }
    return count;
}

// Every regular file below `root`, as paths relative to it.
inline std::vector<std::string> FilesBelow(const std::string& root) {
    static std::vector<std::string>* found;
    static size_t rootLen;
    std::vector<std::string> result;
    found = &result;
    rootLen = root.size();
    nftw(root.c_str(),
         [](const char* p, const struct stat* st, int type, struct FTW*) {
             if (type == FTW_F || type == FTW_SL) found->push_back(std::string(p).substr(rootLen + 1));
             return 0;
         },
         16, FTW_PHYS);
    return result;
}

}  // namespace testsupport
