// Status events raised to the host (callback type 0): codes 50000 to 50063
// and their texts in code page 936.
#pragma once

#include <cstddef>

namespace sdkstatus {

// Codes below are fixed by the design.
enum : int {
    kInitSucc = 50000,          // back-end login succeeded
    kInitConnectFail = 50001,   // login request failed [transfer result]
    kInitAuthFail = 50002,      // login refused [status]
    kMsRegistered = 50003,
    kMsTimeout = 50004,         // no message server within 20 s of the start
    kMsAuthFail = 50005,
    kLinkConnected = 50006,
    kLinkFail = 50007,          // variant 0: link error 402/403; variant 1: 180 s time-out
    kLinkLost = 50008,
    kFirstFrame = 50009,
    kFirstFrameTimeout = 50010,
    kGameStarted = 50011,
    kGameStopped = 50012,
    kMsSessionEnd = 50013,
    kServerError = 50014,
    kStartRefused = 50015,
    kRunFail = 50016,
    kRunAbnormal = 50017,
    kLevelSucc = 50018,
    kLevelFail = 50019,
    kRestartSucc = 50020,
    kRestartFail = 50021,
    kHangUpSucc = 50022,
    kHangUpFail = 50023,
    kTakenOver = 50028,
    kTakeOverFail = 50029,
    kSaveSucc = 50039,
    kSaveFail = 50040,
    kMonitorCount = 50041,      // the count also follows the text buffer
    kMonitorSwitchSucc = 50043,
    kMonitorSwitchFail = 50044,
    kDriveAgentSucc = 50047,
    kDriveAgentFail = 50048,
    kDriveMountSucc = 50051,
    kDriveMountFail = 50052,    // variant 0 refused, 1 already mounted [%s], 2 bad parameters [%s]
    kDriveUnmountSucc = 50053,
    kDriveUnmountFail = 50054,
};

// Codes of this port: a paste of the game machine's files. 50060 while they
// arrive, its text "<bytes so far>/<bytes in all>"; 50061 when all arrived;
// 50062 when the fetch failed.
enum : int {
    kPasteProgress = 50060,
    kPasteDone = 50061,
    kPasteFail = 50062,
};

// Code of this port: what was copied on the desktop is too large for an
// announcement to the game machine, which therefore keeps its old clipboard.
// Variant 0 text, its text "[<characters>]"; variant 1 files, "[<entries>]".
enum : int {
    kClipboardNotSent = 50063,
};

// Variants of the codes that carry more than one text.
enum : int {
    kLinkFailError = 0,
    kLinkFailTimeout = 1,
    kDriveMountRefused = 0,
    kDriveMountAlready = 1,
    kDriveMountBadParams = 2,
    kClipboardNotSentText = 0,
    kClipboardNotSentFiles = 1,
};

// Size of the raiser's text buffer and of the buffer of 50041 (text buffer
// followed by the 32-bit count).
constexpr size_t kTextSize = 100;
constexpr size_t kMonitorBufferSize = kTextSize + 4;

// The text format of a code (CP936 bytes; may hold one "%d" or "%s"), or null
// when the code/variant has no text.
const char* Format(int code, int variant = 0);

// Formats the text of a code into `buf`: a text with "%d" takes `number`, one
// with "%s" takes `text` (null counts as empty), one without either is copied
// as it is. Returns false (and leaves an empty text) when the code has none.
bool FormatText(char* buf, size_t size, int code, int variant = 0, int number = 0, const char* text = nullptr);

}  // namespace sdkstatus
