// CGameClient's input path: the windows' input sink (GameCallBack), the link
// of the input sender (CInputSender::Link), and the host's input exports
// (KQ_SetMouseData, KQ_SetKeyboardData, KQ_SetTouchData, KQ_SendTextToGs),
// each answering whether its own packet left.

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

// ---------------------------------------------------------------------------
// CInputSender::Link

bool CGameClient::CanSendInput() { return m_bConnected.load() && !GetGlKey().empty(); }

int CGameClient::InjectInput(const uint8_t* data, int size) {
    const std::string key = GetGlKey();
    return key.empty() ? -1 : InjectRtcData(key, data, size);
}

bool CGameClient::HasSignalling() { return m_ms.Exists() && m_bMsConnected.load(); }

int CGameClient::SendSignalling(const std::string& text) { return SendSignal(text); }

int16_t CGameClient::KeyState(int virtualKey) {
    // SDL's lock and held state as the event thread last published it: the
    // link's thread asks this at its connect, and must not wait for an event
    // thread that may be inside a host callback waiting for the link. Without
    // SDL: 0 (off, up).
    return CGameSDLSingleton::GetInstance()->KeyState(virtualKey);
}

// ---------------------------------------------------------------------------
// The host's input exports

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
