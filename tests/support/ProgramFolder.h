// Where a test finds the programs it starts and the source folders it reads.
// The build passes those places relative to the folder of the running program
// (every program of the build lands in one folder, so a program it starts is
// named by its file name alone; a corpus folder is a path from there to the
// sources): an absolute path in a compile line would make a build at another
// place compile the source again instead of taking it from the compiler
// cache. Header only: test programs, the gallery and the benchmarks use it.
#pragma once

#include <sys/auxv.h>

#include <filesystem>
#include <string>

namespace testsupport {

// `relative` resolved against the folder of the running program; an absolute
// path is returned as it is.
inline std::string FromProgramFolder(const std::string& relative) {
    const std::filesystem::path path(relative);
    if (path.is_absolute()) return relative;
    static const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    return (folder / path).lexically_normal().string();
}

// The running program's file as the kernel was given it when the program
// started, resolved: a source apart from /proc/self/exe, for tests of code that
// finds its own program through /proc.
inline std::string StartedProgram() {
    return std::filesystem::canonical(reinterpret_cast<const char*>(getauxval(AT_EXECFN))).string();
}

}  // namespace testsupport
