// Every test program's hang report (HangReport.h), installed before main():
// programs with gtest's own main() and those with their own get it alike.
// CTest ends a test after 300 s and ten times its recorded time without a
// word; a hung test shows first where its main thread stood, and a group of
// tests ends at the hung one.
#include <chrono>

#include "HangReport.h"

namespace {

const bool g_installed = (testsupport::HangReport::Install(std::chrono::seconds(200)), true);

}  // namespace
