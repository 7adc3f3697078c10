// CDriverRedirection: a session's handler of the game machine's drive
// requests, the data-channel messages of module 0x0C (0xA3 0x0C ...), which
// work on files of the drives the session shares.
//
// Not built yet: with no drive shared (CDriveShare shares none) every request
// is dropped, and no reply is sent.
//
// One per session, made and deleted with it; OnDataChannel runs on the
// streaming link's thread and keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>

class CDriverRedirection {
public:
    CDriverRedirection() = default;
    CDriverRedirection(const CDriverRedirection&) = delete;
    CDriverRedirection& operator=(const CDriverRedirection&) = delete;

    // One received module-0x0C message; 0.
    int OnDataChannel(const uint8_t* data, size_t size);
};
