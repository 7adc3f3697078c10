// Small helpers of the foundation tests: private temp folders and files.
#pragma once

#include <string>

#include "../../support/TempDir.h"

namespace fa {

using testsupport::TempDir;

// Writes the file, creating its folders.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// One lock folder for named mutexes per test process, set on first use (the
// settings store keeps its lock file open for the whole process).
const std::string& TestLockFolder();

}  // namespace fa
