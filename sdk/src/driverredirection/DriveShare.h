// CDriveShare: a session's drive sharing, the mounting of the user's local
// drives on the game machine (KQ_UpanServer, KQ_LoadUpan, KQ_UnLoadUpan).
//
// Not built yet. Until it is, every operation answers -1, the failure these
// exports define for an operation that could not be done at all (the service
// manager of the drive-sharing service could not be reached; the first guard
// of a load or unload), and logs that it is not available: nothing is
// installed, queued or sent, and the session has no shares to remove.
//
// One per session, made and deleted with it; it keeps no state, so any thread
// may call it.
#pragma once

class CDriveShare {
public:
    CDriveShare() = default;
    CDriveShare(const CDriveShare&) = delete;
    CDriveShare& operator=(const CDriveShare&) = delete;

    // KQ_UpanServer: installs (true) or uninstalls the drive-sharing service.
    int UpanServer(bool install);  // name fixed by the design
    // KQ_LoadUpan / KQ_UnLoadUpan: mounts / unmounts a local drive.
    int LoadUpan(const char* drivePath, const char* json);
    int UnLoadUpan(const char* drivePath, const char* json);
    // Drops the queued loads and removes every share (a window close, the
    // session's end): nothing while there are none.
    void RemoveAllConnect() {}
};
