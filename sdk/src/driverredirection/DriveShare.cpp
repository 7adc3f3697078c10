#include "DriveShare.h"

#include "tracery.h"

namespace {

constexpr int kDriveSharingUnavailable = -1;

int NotYet(const char* exportName) {
    LOG_WARNING("%s: not available yet", exportName);
    return kDriveSharingUnavailable;
}

}  // namespace

int CDriveShare::UpanServer(bool install) {
    (void)install;
    return NotYet("KQ_UpanServer");
}

int CDriveShare::LoadUpan(const char* drivePath, const char* json) {
    (void)drivePath;
    (void)json;
    return NotYet("KQ_LoadUpan");
}

int CDriveShare::UnLoadUpan(const char* drivePath, const char* json) {
    (void)drivePath;
    (void)json;
    return NotYet("KQ_UnLoadUpan");
}
