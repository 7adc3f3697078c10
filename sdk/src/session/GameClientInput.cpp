// CGameClient's input path and in-game commands: the windows' input sink
// (GameCallBack), the link of the input sender, and the in-game exports
// (KQ_SetVideoLevel ... KQ_SendTextToGs).
//
// Every in-game export answers whether its message actually left: a refusal by
// a guard, a message too long for its buffer, a missing socket or link, or a
// send that failed all give false.

#include "GameClient.h"

#include "GameSDLSingleton.h"
#include "InputPackets.h"
#include "streamlink.h"
#include "tracery.h"

// ---------------------------------------------------------------------------
// GameCallBack

void CGameClient::OnMouse(int posx, int posy, int width, int height, int8_t relativex, int8_t relativey, uint8_t btn,
                          int8_t wheel) {
    m_input.OnMouse(posx, posy, width, height, relativex, relativey, btn, wheel);
}

void CGameClient::OnKeyboard(std::list<T_KeyboardEvent> keys) { m_input.OnKeyboard(std::move(keys)); }

int CGameClient::OnGamePad(uint8_t player, uint16_t wButtons, uint8_t bLeftTrigger, uint8_t bRightTrigger,
                           int16_t LX, int16_t LY, int16_t RX, int16_t RY) {
    return m_input.OnGamePad(player, wButtons, bLeftTrigger, bRightTrigger, LX, LY, RX, RY);
}

int CGameClient::SendDeviceState() { return m_input.SendDeviceState(); }

void CGameClient::SendLockKeyState() { m_input.SendDeviceState(); }

// ---------------------------------------------------------------------------
// CInputSender::Link

bool CGameClient::CanSendInput() { return m_bConnected.load() && !GetGlKey().empty(); }

int CGameClient::InjectInput(const uint8_t* data, int size) {
    const std::string key = GetGlKey();
    return key.empty() ? -1 : InjectRtcData(key, data, size);
}

bool CGameClient::HasSignalling() { return MsSocketExists() && m_bMsConnected.load(); }

int CGameClient::SendSignalling(const std::string& text) { return SendSignal(text); }

int16_t CGameClient::KeyState(int virtualKey) {
    // The lock state comes from SDL's modifier state, the held state from its
    // keyboard state, both read on the SDL thread. Without SDL: 0 (off, up).
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
    if (!sdl->IsSdlReady()) return 0;
    int16_t state = 0;
    sdl->RunOnSdlThread([&] {
        const SDL_Keymod mods = SDL_GetModState();
        bool on = false;
        if (virtualKey == inputpacket::kVkCapital) on = (mods & KMOD_CAPS) != 0;
        if (virtualKey == inputpacket::kVkNumLock) on = (mods & KMOD_NUM) != 0;
        const bool down = CGameSDLSingleton::SdlKeyDown(virtualKey);
        state = static_cast<int16_t>((on ? 1 : 0) | (down ? 0x8000 : 0));
    });
    return state;
}

// ---------------------------------------------------------------------------
// Guards

bool CGameClient::GuardA(const char* stoppingRefusal) {
    if (!m_bLoggedIn) {
        LOG_ERROR("Channel has not been initialized");
        return false;
    }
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

bool CGameClient::GuardB() {
    if (!MsSocketExists() || !m_bMsConnected) {
        LOG_ERROR("websocket has not established a connection");
        return false;
    }
    return true;
}

bool CGameClient::SendCommand(const char* name, bool built, const std::string& text) {
    if (!built) {
        LOG_ERROR("%s: the configuration does not fit its message", name);
        return false;
    }
    if (!MsSocketExists()) {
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
    if (!GuardA() || !GuardB()) return false;
    std::string text;
    const bool built =
        signalmsg::BuildSetRateLevel(GetDeviceSerial(), GetGlKey(), config != nullptr ? config : "", &text);
    return SendCommand("set_rate_level", built, text);
}

bool CGameClient::SetRoomHandle(const char* config) {
    if (!GuardA() || !GuardB()) return false;
    std::string text;
    const bool built =
        signalmsg::BuildSetHandleEnable(GetDeviceSerial(), GetGlKey(), config != nullptr ? config : "", &text);
    return SendCommand("set_handle_enable", built, text);
}

bool CGameClient::SetClipboardStatus(const char* config) {
    if (!GuardA() || !GuardB()) return false;
    std::string text;
    const bool built =
        signalmsg::BuildClipboardCtrl(GetDeviceSerial(), GetGlKey(), config != nullptr ? config : "", &text);
    return SendCommand("clipboardctrl", built, text);
}

bool CGameClient::SendRunas(const char* runPath, const char* runArgs) {
    if (!GuardA() || !GuardB()) return false;
    std::string text;
    const bool built = signalmsg::BuildRunas(GetDeviceSerial(), GetGlKey(), runPath != nullptr ? runPath : "",
                                             runArgs != nullptr ? runArgs : "", &text);
    return SendCommand("runas", built, text);
}

bool CGameClient::ManualSave(const char* config) {
    if (!GuardA()) return false;
    std::string text;
    const bool built =
        signalmsg::BuildManualSave(GetDeviceSerial(), GetGlKey(), config != nullptr ? config : "", &text);
    return SendCommand("manual_save", built, text);
}

bool CGameClient::GetMonitorNum() {
    if (!GuardA()) return false;
    std::string text;
    const bool built = signalmsg::BuildMonitorGet(GetDeviceSerial(), GetGlKey(), &text);
    return SendCommand("monitor get", built, text);
}

bool CGameClient::SetMonitorId(int monitorId) {
    if (!GuardA()) return false;
    std::string text;
    const bool built = signalmsg::BuildMonitorSet(GetDeviceSerial(), GetGlKey(), monitorId, &text);
    return SendCommand("monitor set", built, text);
}

bool CGameClient::SetMouseMode(int mode) {
    if (!GuardA()) return false;
    std::string text;
    const bool built = signalmsg::BuildMouseMode(GetDeviceSerial(), GetGlKey(), GetScId(), mode, &text);
    return SendCommand("mousemode", built, text);
}

// ---------------------------------------------------------------------------
// Local options

bool CGameClient::SetEnableAudioPlay(bool enable) {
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

bool CGameClient::SetEncodecFormat(int format) {
    const bool h265 = format == 1;
    m_bUseH265 = h265;
    LOG_INFO("bUseH265: %s", h265 ? "true" : "false");
    return true;
}

// ---------------------------------------------------------------------------
// Data-channel input of the host

bool CGameClient::SetMouseData(int posx, int posy, int width, int height, uint8_t relativex, uint8_t relativey,
                               uint8_t btn, uint8_t wheel) {
    if (!CanSendInput()) return false;
    return m_input
        .OnMouse(posx, posy, width, height, static_cast<int8_t>(relativex), static_cast<int8_t>(relativey),
                 static_cast<uint8_t>(btn & 7), static_cast<int8_t>(wheel))
        .Sent();
}

bool CGameClient::SetKeyboardData(std::list<T_KeyboardEvent> keys) {
    if (!CanSendInput()) return false;
    const bool empty = keys.empty();
    const CInputSender::Result result = m_input.OnKeyboard(std::move(keys));
    // An empty list only updates the held state: nothing is to leave.
    return result && (empty || result.Sent());
}

bool CGameClient::SetTouchData(int a, int b, int c, const std::list<T_TouchPoint>& points) {
    if (!CanSendInput()) return false;
    const CInputSender::Result result = m_input.SendTouch(a, b, c, points);
    return result && result.Sent();
}

bool CGameClient::SendTextToGs(uint8_t type, const char* text, int length) {
    if (length < 0 || length > inputpacket::kMaxTextLength) {
        LOG_ERROR("send text length is limit %d. current is %d", inputpacket::kMaxTextLength, length);
        return false;
    }
    if (!CanSendInput()) return false;
    const CInputSender::Result result = m_input.SendText(type, text, length);
    return result && result.Sent();
}
