#include "DriveFuzz.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "DrivePackets.h"

using namespace drivepkt;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

void FuzzDriveRequest(const uint8_t* data, size_t size) {
    T_DriveRequest r;
    const E_DRIVE_READ result = ReadDriveRequest(data, size, &r);
    if (result == emDriveNotMarked) {
        Check(data == nullptr || size < 3 || data[0] != kMark || data[1] != kModule);
        return;
    }
    Check(size >= 3 && r.op == data[2]);
    if (result == emDriveUnknownOp) {
        Check(r.op > kOpDirInfo);
        return;
    }
    Check(r.op <= kOpDirInfo);
    if (result != emDriveRead) {
        Check(r.path.empty() && r.pathTo.empty() && r.data == nullptr);
        return;
    }
    Check(r.path.size() <= kPathMax && r.pathTo.size() <= kPathMax);
    if (r.op == kOpWrite) {
        Check(r.data != nullptr && r.data >= data && r.data + r.length <= data + size);
    } else {
        Check(r.data == nullptr);
    }
    std::vector<uint8_t> built;
    Check(BuildDriveRequest(r, &built));
    Check(built.size() <= size && std::memcmp(built.data(), data, built.size()) == 0);
}
