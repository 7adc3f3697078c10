/*
 * Makes the temporary folder and points the named mutexes at it before the path is first returned.
 */
#include "LockFolder.h"

#include "TempDir.h"
#include "namedmutex.h"

namespace testsupport {

const std::string& TestLockFolder() {
    static TempDir folder;
    static const bool set = [] {
        win::NamedMutex::SetFolder(folder.path());
        return true;
    }();
    (void)set;
    return folder.path();
}

}  // namespace testsupport
