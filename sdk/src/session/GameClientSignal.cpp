// CGameClient and its message-server socket (CMsConnection): registering,
// the keep-alive ping, the start command, "stop_game", and the dispatch of
// every received message to its handler (GameClientHandlers.cpp).

#include "GameClient.h"

#include "LogExcerpt.h"
#include "tracery.h"

using signalmsg::T_SignalMessage;

// ---------------------------------------------------------------------------
// Senders

int CGameClient::SendSignal(const std::string& text) { return m_ms.Send(text); }

// Answers true only when the socket took the ping. The session loop moves lastPing on that answer
// alone, so a ping that fails stays due and is tried again after kRetryPause instead of a whole
// kPingInterval later.
bool CGameClient::SendPing() {
    if (!m_ms.Exists() || !m_bMsConnected) return false;
    std::string serial, scId, roomId;
    {
        // The three values are copied under one lock so they belong together; building and sending
        // then run without it.
        std::lock_guard<std::mutex> lock(m_textMutex);
        serial = m_init.deviceSerial;
        scId = ScIdHeld();
        roomId = m_params.roomId;
    }
    std::string text;
    if (!signalmsg::BuildPing(serial, scId, roomId, &text)) return false;
    return SendSignal(text) == 0;
}

// error must not be null. BuildStartCmd receives it for its failure, and once the command is built
// it is overwritten with the command text, even when the send then fails. Without a connection it
// is left untouched.
bool CGameClient::SendStartCmd(std::string* error, int gameType) {
    if (!m_ms.Exists() || !m_bMsConnected) return false;
    std::string serial, key, playConfig;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        serial = m_init.deviceSerial;
        key = m_params.glKey;
        playConfig = m_params.playConfig;
    }
    std::string text;
    if (!signalmsg::BuildStartCmd(gameType, serial, key, m_nGamepadCount.load(), playConfig, &text, error)) {
        return false;
    }
    *error = text;
    // The acknowledgement of a start, take-over or reconnect (a restart's
    // reply is not awaited) carries the command's id.
    const bool acknowledged =
        gameType == emGameTypeStart || gameType == emGameTypeTakeOver || gameType == emGameTypeReconnect;
    // The reply is noted as owed before the send, because the answer may arrive on the socket's
    // reader thread before SendSignal returns. A failed send withdraws the note, so no later reply
    // is matched to a command that never left.
    const uint64_t owed = acknowledged ? OweReply(signalmsg::StartCmdId(gameType), key) : 0;
    const int sent = SendSignal(text);
    if (sent != 0 && acknowledged) m_replyOrder.Withdraw(owed);
    // Log text fixed by the design.
    LOG_TRACE("ua->gs: send start game cmd. msg = %s  SendToWebSocket: %d", text.c_str(), sent);
    return sent == 0;
}

// The caller names the game by key, so the stop and its owed reply do not depend on the current
// parameters. reason grows only on success: "timeout" becomes "timeout", a space and the sent
// text.
bool CGameClient::SendStopGame(std::string* reason, const std::string& key) {
    if (!m_ms.Exists() || !m_bMsConnected) return false;
    std::string text;
    if (!signalmsg::BuildStopGame(GetDeviceSerial(), key, &text)) return false;
    const uint64_t owed = OweReply("stop_game_ack", key);  // wire text fixed by the design
    if (SendSignal(text) != 0) {
        m_replyOrder.Withdraw(owed);
        return false;
    }
    *reason += " " + text;
    return true;
}

// ---------------------------------------------------------------------------
// Socket callbacks

int CGameClient::OnOpen() {
    std::string serial, token;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        serial = m_init.deviceSerial;
        token = m_params.msToken;
    }
    std::string text;
    if (!signalmsg::BuildRegister(serial, token, &text)) return 0;
    // The registration goes out while m_bMsConnected is still false, which keeps pings, start and
    // stop commands from overtaking it. If it fails the flag stays false, and with a game started
    // the session loop reconnects after kMsReconnectInterval.
    if (SendSignal(text) != 0) return 0;
    int expected = emWaitMsConnect;
    // Only a game still waiting for the server moves on. On a reconnect in mid-game the status,
    // for example emRtcStarted, stays as it is.
    m_nGameStatus.compare_exchange_strong(expected, emMsRegistered);
    m_bMsConnected = true;
    WakeRunLoop();
    LOG_INFO("message server connect succ");  // log text fixed by the design
    return 0;
}

// The game status is not touched, so a running link outlives the loss of this socket. The wake
// makes the session loop replace its ping deadline with the reconnect deadline.
int CGameClient::OnClose() {
    m_bMsConnected = false;
    WakeRunLoop();
    LOG_INFO("message server disconnect");
    return 0;
}

int CGameClient::OnError(std::string text) {
    LOG_ERROR("socket: %s", LogExcerpt(text).c_str());
    return 0;
}

int CGameClient::RecvMsg(std::string text) {
    LOG_TRACE("RecvMsg: %s", LogExcerpt(text).c_str());
    T_SignalMessage msg;
    switch (signalmsg::ParseSignalMessage(text, &msg)) {
    case signalmsg::emSignalNotJson:
        LOG_ERROR("Parse message failed!(%s)", LogExcerpt(text).c_str());  // log text fixed by the design
        return -1;
    case signalmsg::emSignalNoId:
        LOG_ERROR("GetStringFromWord id err:%s", LogExcerpt(text).c_str());  // log text fixed by the design
        return -1;
    case signalmsg::emSignalParsed: break;
    }
    int result = 0;
    switch (signalmsg::SignalIdOf(msg.id)) {
    // The one handler whose result reaches the caller; the others' results are dropped and 0 is
    // returned.
    case signalmsg::emSignalRegisterAck: return OnRegisterAck(msg);
    case signalmsg::emSignalRestartGame: result = OnRestartGameAck(msg); break;
    case signalmsg::emSignalStartGameAck: result = OnStartGameAck(msg); break;
    case signalmsg::emSignalRtcSdp: result = OnRtcSdpMsg(msg); break;
    case signalmsg::emSignalStopGameAck: result = OnStopGameAck(msg); break;
    case signalmsg::emSignalSetRateLevel: result = OnSetRateLevel(msg); break;
    case signalmsg::emSignalServerWarning: result = OnServerWarning(msg); break;
    case signalmsg::emSignalServerErr: result = OnServerErr(msg); break;
    case signalmsg::emSignalStopSession: result = OnStopSession(msg); break;
    case signalmsg::emSignalSetHangUpTimer: result = OnSetHangUpTimer(msg); break;
    case signalmsg::emSignalTakenAway: result = OnTakenAway(msg); break;
    // Needs no action, but has its own case so that it is not logged as unprocessed.
    case signalmsg::emSignalPingAck: break;
    case signalmsg::emSignalMonitor: result = OnMonitor(msg); break;
    case signalmsg::emSignalManualSave: result = OnManualSave(msg); break;
    case signalmsg::emSignalUniltransAck: result = OnUniltransAck(msg); break;
    case signalmsg::emSignalOther:
        LOG_WARNING("There are unprocessed messages. msg = %s", LogExcerpt(text).c_str());
        break;
    }
    (void)result;
    LOG_TRACE("RecvMsg:end");
    return 0;
}
