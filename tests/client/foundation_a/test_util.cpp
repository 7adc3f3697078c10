/*
 * Writes, reads and probes files by path for the tests, and gives the process's named mutexes one
 * shared temporary lock folder.
 */
#include "test_util.h"

#include "namedmutex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fa {

namespace {
// Widget-free Qt is enough here, but keep any platform plug-in off screen.
const bool kOffscreen = [] {
    // The 0 keeps a platform that the environment already names.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return true;
}();
}  // namespace

void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

const std::string& TestLockFolder() {
    (void)kOffscreen;
    static TempDir folder;
    // A static initialiser, so SetFolder runs once however often the tests call this.
    static const bool set = [] {
        win::NamedMutex::SetFolder(folder.path());
        return true;
    }();
    (void)set;
    return folder.path();
}

}  // namespace fa
