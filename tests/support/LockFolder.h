// One folder for the named mutexes (lock files) of a test process.
// Threads: the first call sets the folder, once, under the protection of a
// function-local static; later calls only read it.
// Lifetime: the folder is made on the first call and removed when the
// process ends. It is set once for the whole process because the settings
// store keeps its lock file open for as long as the process runs.
#pragma once

#include <string>

namespace testsupport {

// Sets win::NamedMutex's folder on the first call; returns the folder.
const std::string& TestLockFolder();

}  // namespace testsupport
