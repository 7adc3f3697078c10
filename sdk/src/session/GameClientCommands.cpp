// CGameClient's in-game commands (KQ_SetVideoLevel ... KQ_SetMouseMode, sent
// on the message-server socket), their requirements, and the local options
// KQ_SetEnableAudioPlay and KQ_SetEncodecFormat.
//
// Every command answers whether its message actually left: a refusal by a
// requirement, a message too long for its buffer, a missing socket, or a send
// that failed all give false.

#include "GameClient.h"

#include "streamlink.h"
#include "tracery.h"

// ---------------------------------------------------------------------------
// Requirements

bool CGameClient::RequireGameRunning(const char* stoppingRefusal) {
    // The first failing check picks the log line: with neither a login nor a link, the log names
    // the missing login, the earliest step the host has to make good.
    if (!m_bLoggedIn) {
        LOG_ERROR("Channel has not been initialized");
        return false;
    }
    // Tested ahead of the link, so a stop under way is what gets logged even if the link is
    // already down. HangUpGame passes its own wording here; the commands below use the default.
    if (m_bStopRequested) {
        LOG_ERROR("%s", stoppingRefusal);
        return false;
    }
    if (!m_bConnected) {
        LOG_ERROR("The game connection is not fully established");
        return false;
    }
    return true;
}

// Needs both the socket object and the connected flag. HangUpGame and DriveShareGuard call it too,
// after their own checks of the game's state.
bool CGameClient::RequireMsConnected() {
    if (!m_ms.Exists() || !m_bMsConnected) {
        LOG_ERROR("websocket has not established a connection");
        return false;
    }
    return true;
}

// Last step of every signalling command here. It does not look at the game's state, so the caller
// must have run RequireGameRunning first; name serves only the log.
bool CGameClient::SendCommand(const char* name, bool built, const std::string& text) {
    if (!built) {
        LOG_ERROR("%s: the configuration does not fit its message", name);
        return false;
    }
    // Not redundant: ManualSave, the monitor commands and SetMouseMode arrive here without
    // RequireMsConnected.
    if (!m_ms.Exists()) {
        LOG_ERROR("%s: websocket has not established a connection", name);
        return false;
    }
    if (SendSignal(text) != 0) {
        LOG_ERROR("%s: not sent", name);
        return false;
    }
    LOG_INFO("ua->gs: %s", text.c_str());
    return true;
}

// ---------------------------------------------------------------------------
// Signalling commands

bool CGameClient::SetVideoLevel(const char* config) {
    // A true result means only that the request left. The game machine's verdict comes later
    // through OnSetRateLevel, as a kLevelSucc or kLevelFail status event.
    if (!RequireGameRunning() || !RequireMsConnected()) return false;
    std::string text;
    const bool built =
        signalmsg::BuildSetRateLevel(GetDeviceSerial(), GetGlKey(), config != nullptr ? config : "", &text);
    return SendCommand("set_rate_level", built, text);
}

bool CGameClient::SetRoomHandle(const char* config) {
    if (!RequireGameRunning() || !RequireMsConnected()) return false;
    std::string text;
    const bool built =
        signalmsg::BuildSetHandleEnable(GetDeviceSerial(), GetGlKey(), config != nullptr ? config : "", &text);
    return SendCommand("set_handle_enable", built, text);
}

bool CGameClient::SetClipboardStatus(const char* config) {
    if (!RequireGameRunning() || !RequireMsConnected()) return false;
    std::string text;
    const bool built =
        signalmsg::BuildClipboardCtrl(GetDeviceSerial(), GetGlKey(), config != nullptr ? config : "", &text);
    return SendCommand("clipboardctrl", built, text);
}

// Path and arguments are separate fields, and a null in either is passed on as empty text, so a
// program without arguments needs no special call.
bool CGameClient::SendRunas(const char* runPath, const char* runArgs) {
    if (!RequireGameRunning() || !RequireMsConnected()) return false;
    std::string text;
    const bool built = signalmsg::BuildRunas(GetDeviceSerial(), GetGlKey(), runPath != nullptr ? runPath : "",
                                             runArgs != nullptr ? runArgs : "", &text);
    return SendCommand("runas", built, text);
}

bool CGameClient::ManualSave(const char* config) {
    if (!RequireGameRunning()) return false;
    std::string text;
    const bool built =
        signalmsg::BuildManualSave(GetDeviceSerial(), GetGlKey(), config != nullptr ? config : "", &text);
    return SendCommand("manual_save", built, text);
}

// Returns whether the question was sent, not the number: the count reaches the host through
// OnMonitor and RaiseMonitorCount.
bool CGameClient::GetMonitorNum() {
    if (!RequireGameRunning()) return false;
    std::string text;
    const bool built = signalmsg::BuildMonitorGet(GetDeviceSerial(), GetGlKey(), &text);
    return SendCommand("monitor get", built, text);
}

// The id goes out unchecked; the reply without a count in OnMonitor tells the host whether the
// switch succeeded.
bool CGameClient::SetMonitorId(int monitorId) {
    if (!RequireGameRunning()) return false;
    std::string text;
    const bool built = signalmsg::BuildMonitorSet(GetDeviceSerial(), GetGlKey(), monitorId, &text);
    return SendCommand("monitor set", built, text);
}

bool CGameClient::SetMouseMode(int mode) {
    if (!RequireGameRunning()) return false;
    std::string text;
    const bool built = signalmsg::BuildMouseMode(GetDeviceSerial(), GetGlKey(), GetScId(), mode, &text);
    return SendCommand("mousemode", built, text);
}

// ---------------------------------------------------------------------------
// Local options

bool CGameClient::SetEnableAudioPlay(bool enable) {
    // Same three states as RequireGameRunning but in another order, so before a login the log
    // names the missing connection. No message is sent, hence no socket check.
    if (!m_bConnected) {
        LOG_ERROR("The game connection is not fully established");
        return false;
    }
    if (m_bStopRequested) {
        LOG_ERROR("The game has not quit, cannot restart the game");
        return false;
    }
    if (!m_bLoggedIn) {
        LOG_ERROR("Channel has not been initialized");
        return false;
    }
    const int rc = EnableAudioPlay(GetGlKey(), enable);
    LOG_TRACE("set audio play %d", rc);
    return rc == 0;
}

// Only 1 selects H.265; any other value, such as 0 or 2, clears the flag. It has no requirements
// and cannot fail, so it may be called before login.
bool CGameClient::SetEncodecFormat(int format) {
    const bool h265 = format == 1;
    m_bUseH265 = h265;
    LOG_INFO("bUseH265: %s", h265 ? "true" : "false");
    return true;
}
