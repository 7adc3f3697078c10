// CGameClient as the sink of its message-server socket: registering, the
// keep-alive ping, the start command, "stop_game", and the dispatch of every
// received message to its handler.

#include "GameClient.h"

#include "SdkStatus.h"
#include "LogExcerpt.h"
#include "tracery.h"

#include <cstdio>
#include <vector>

using signalmsg::T_SignalMessage;
using signalmsg::T_SignalReply;

// ---------------------------------------------------------------------------
// Senders

int CGameClient::SendSignal(const std::string& text) {
    std::shared_ptr<CWebSocket> socket = MsSocket();
    if (!socket) return -1;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return socket->SendToWebSocket(buf.data(), static_cast<int>(text.size()));
}

bool CGameClient::SendPing() {
    if (!MsSocketExists() || !m_bMsConnected) return false;
    std::string serial, scId, roomId;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        serial = m_strDeviceSerial;
        scId = m_strScId;
        roomId = m_params.roomId;
    }
    std::string text;
    if (!signalmsg::BuildPing(serial, scId, roomId, &text)) return false;
    return SendSignal(text) == 0;
}

bool CGameClient::SendStartCmd(std::string* error, int gameType) {
    if (!MsSocketExists() || !m_bMsConnected) return false;
    std::string serial, key, playConfig;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        serial = m_strDeviceSerial;
        key = m_strGlKey;
        playConfig = m_params.playConfig;
    }
    std::string text;
    if (!signalmsg::BuildStartCmd(gameType, serial, key, m_nGamepadCount.load(), playConfig, &text, error)) {
        return false;
    }
    *error = text;
    const int sent = SendSignal(text);
    LOG_TRACE("ua->gs: send start game cmd. msg = %s  SendToWebSocket: %d", text.c_str(), sent);
    return sent == 0;
}

bool CGameClient::SendStopGame(std::string* reason, const std::string& key) {
    if (!MsSocketExists() || !m_bMsConnected) return false;
    std::string text;
    if (!signalmsg::BuildStopGame(GetDeviceSerial(), key, &text)) return false;
    if (SendSignal(text) != 0) return false;
    *reason += " " + text;
    return true;
}

// ---------------------------------------------------------------------------
// Socket callbacks

int CGameClient::OnOpen() {
    std::string serial, token;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        serial = m_strDeviceSerial;
        token = m_params.msToken;
    }
    std::string text;
    if (!signalmsg::BuildRegister(serial, token, &text)) return 0;
    if (SendSignal(text) != 0) return 0;
    int expected = emWaitMsConnect;
    m_nGameStatus.compare_exchange_strong(expected, emMsRegistered);
    m_bMsConnected = true;
    WakeRunLoop();
    LOG_INFO("message server connect succ");
    return 0;
}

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
        LOG_ERROR("Parse message failed!(%s)", LogExcerpt(text).c_str());
        return -1;
    case signalmsg::emSignalNoId:
        LOG_ERROR("GetStringFromWord id err:%s", LogExcerpt(text).c_str());
        return -1;
    case signalmsg::emSignalParsed: break;
    }
    int result = 0;
    switch (signalmsg::SignalIdOf(msg.id)) {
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

// ---------------------------------------------------------------------------
// Handlers

bool CGameClient::IsPeer(const T_SignalMessage& msg) const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return signalmsg::IsFromPeer(msg, m_strGlKey, m_strDeviceSerial);
}

namespace {
std::string Format(const char* format, int code, const std::string& msg) {
    char buf[signalmsg::kMsgBufferSize];
    std::snprintf(buf, sizeof buf, format, code, msg.c_str());
    return buf;
}

// Checks a game machine's reply, with the logs; false when the body or its
// code is missing.
bool ReplyComplete(const T_SignalReply& reply) {
    if (!reply.hasBody) {
        LOG_ERROR("gs->ua: Parse message failed! Cannot get body!");
        return false;
    }
    if (!reply.hasCode) {
        LOG_ERROR("gs->ua: Parse message failed! Cannot get code!");
        return false;
    }
    if (!reply.hasMsg) LOG_WARNING("gs->ua: Parse message failed! Cannot get msg!");
    return true;
}
}  // namespace

bool CGameClient::ReadReply(const T_SignalMessage& msg, T_SignalReply* reply) {
    signalmsg::ReadSignalReply(msg, reply);
    return ReplyComplete(*reply);
}

void CGameClient::RaiseOutcome(int code, int okStatus, int failStatus) {
    if (code == 200) {
        RaiseStatus(okStatus);
    } else {
        RaiseStatus(failStatus, 0, code);
    }
}

int CGameClient::OnOutcomeReply(const T_SignalMessage& msg, int okStatus, int failStatus) {
    if (!IsPeer(msg)) return 0;
    T_SignalReply reply;
    if (!ReadReply(msg, &reply)) return -1;
    RaiseOutcome(reply.code, okStatus, failStatus);
    return 0;
}

void CGameClient::Drop() {
    // The mark first: a start that sees the session idle also sees it.
    m_bDropped = true;
    m_bMsConnected = false;
    m_nGameStatus = emGameIdle;
    m_bGameStarted = false;
}

void CGameClient::DropOnReply(const char* format, int code, const std::string& msg, int status) {
    ReportEvent(emReportGameEvent, Format(format, code, msg));
    Drop();
    RaiseStatus(status, 0, code);
}

int CGameClient::OnRegisterAck(const T_SignalMessage& msg) {
    signalmsg::T_RegisterAck ack;
    if (!signalmsg::ReadRegisterAck(msg, &ack)) {
        LOG_ERROR("ms->ua: Parse register_ack message failed! Cannot get code!");
        return -1;
    }
    if (ack.code == 200) {
        RaiseStatus(sdkstatus::kMsRegistered);
        if (!m_bStopRequested && m_nGameStatus == emMsRegistered) {
            std::string error;
            if (SendStartCmd(&error, m_nGameType.load())) {
                m_nGameStatus = emStartGameCmd;
                m_poster.SetServiceInfoPending(true);
            } else {
                ReportEvent(emReportGameEvent, "ua->gs: send start game cmd is error. msg = " + error);
            }
        }
        return 0;
    }
    if (!ack.hasMsg) {
        LOG_ERROR("ms->ua: Parse register_ack message failed! Cannot get msg! ");
        return -1;
    }
    DropOnReply("ms->ua: start game ack is error. code: %d msg: %s", ack.code, ack.msg, sdkstatus::kMsAuthFail);
    return 0;
}

int CGameClient::OnStartGameAck(const T_SignalMessage& msg) {
    if (m_bStopRequested || !IsPeer(msg)) return 0;
    signalmsg::T_StartGameAck ack;
    signalmsg::ReadStartGameAck(msg, &ack);
    if (!ReplyComplete(ack.reply)) return -1;
    if (ack.reply.code != 200) {
        DropOnReply("gs->ua: start game ack is error. code: %d msg: %s", ack.reply.code, ack.reply.msg,
                    sdkstatus::kStartRefused);
        return 0;
    }
    m_nControlVersion = ack.protocolVersion;
    LOG_TRACE("protocolVersion  = %d", ack.protocolVersion);
    RaiseStatus(sdkstatus::kGameStarted);
    if (m_nGameStatus != emStartGameCmd) {
        LOG_ERROR("gs->ua: start_game is error. the m_nGameStatus is not emStartGameCmd");
        return 0;
    }
    StartLink();
    return 0;
}

int CGameClient::OnRestartGameAck(const T_SignalMessage& msg) {
    if (m_bStopRequested || !IsPeer(msg)) return 0;
    T_SignalReply reply;
    if (!ReadReply(msg, &reply)) return -1;
    if (reply.code == 200) {
        RaiseStatus(sdkstatus::kRestartSucc);
        return 0;
    }
    DropOnReply("gs->ua: restart game ack is error. code: %d msg: %s", reply.code, reply.msg, sdkstatus::kRestartFail);
    return 0;
}

int CGameClient::OnRtcSdpMsg(const T_SignalMessage& msg) {
    if (m_bStopRequested || !IsPeer(msg) || m_nGameStatus <= emMsRegistered) return 0;
    signalmsg::T_RtcSdp sdp;
    signalmsg::ReadRtcSdp(msg, &sdp);
    if (!sdp.hasBody) {
        LOG_ERROR("Parse message failed! Cannot get body!");
        return 0;
    }
    if (!sdp.hasType) {
        LOG_ERROR("Parse message failed! Cannot get type!");
        return 0;
    }
    if (!sdp.isAnswer && !sdp.hasSdp) {
        LOG_ERROR("Parse message failed! Cannot get sdp!");
        return 0;
    }
    const std::string key = GetGlKey();
    if (key.empty() || !m_bGameStarted) return 0;
    if (sdp.isAnswer) {
        SetRtcAnswer(key, sdp.text);
    } else {
        SetRtcSdp(key, sdp.text);
    }
    return 0;
}

int CGameClient::OnStopGameAck(const T_SignalMessage& msg) {
    if (!IsPeer(msg) || m_nGameStatus == emGameIdle) return 0;
    m_bStopRequested = true;
    WakeRunLoop();
    ReportEvent(emReportGameQuit, "gs->ua: GS CallStop Game.");
    return 0;
}

int CGameClient::OnSetRateLevel(const T_SignalMessage& msg) {
    if (m_bStopRequested || !IsPeer(msg)) return 0;
    T_SignalReply reply;
    signalmsg::ReadSignalReply(msg, &reply);
    if (!reply.hasBody) {
        LOG_ERROR("gs->ua: Parse message failed! Cannot get body!");
        RaiseStatus(sdkstatus::kLevelFail, 0, 0);
        return 0;
    }
    if (reply.hasCode && reply.code == 200) {
        RaiseStatus(sdkstatus::kLevelSucc);
        return 0;
    }
    const int code = reply.hasCode ? reply.code : 0;
    ReportEvent(emReportGameEvent, Format("gs->ua: set video level is error. code = %d, msg = %s", code, reply.msg));
    RaiseStatus(sdkstatus::kLevelFail, 0, code);
    return 0;
}

int CGameClient::OnServerWarning(const T_SignalMessage& msg) {
    if (m_bStopRequested || !IsPeer(msg)) return 0;
    T_SignalReply reply;
    if (!ReadReply(msg, &reply)) return -1;
    if (reply.code != 200) {
        ReportEvent(emReportGameEvent, Format("gs->ua: server_err ack is error. code: %d msg: %s", reply.code, reply.msg));
    }
    return 0;
}

int CGameClient::OnServerErr(const T_SignalMessage& msg) {
    if (m_bStopRequested || !IsPeer(msg)) return 0;
    T_SignalReply reply;
    if (!ReadReply(msg, &reply)) return -1;
    if (reply.code == 200) return 0;
    if (reply.code == 511) RaiseStatus(sdkstatus::kRunFail, 0, reply.code);
    if (reply.code == 512) RaiseStatus(sdkstatus::kRunAbnormal, 0, reply.code);
    DropOnReply("gs->ua: server_err ack is error. code: %d msg: %s", reply.code, reply.msg, sdkstatus::kServerError);
    return 0;
}

int CGameClient::OnStopSession(const T_SignalMessage& msg) {
    if (GetGlKey().empty() || GetDeviceSerial().empty()) return 0;
    if (!IsPeer(msg) || m_nGameStatus == emGameIdle) return 0;
    T_SignalReply reply;
    if (!ReadReply(msg, &reply)) return -1;
    DropOnReply("gs->ua: stop_session ack. code: %d msg: %s", reply.code, reply.msg, sdkstatus::kMsSessionEnd);
    return 0;
}

int CGameClient::OnSetHangUpTimer(const T_SignalMessage& msg) {
    return OnOutcomeReply(msg, sdkstatus::kHangUpSucc, sdkstatus::kHangUpFail);
}

int CGameClient::OnTakenAway(const T_SignalMessage& msg) {
    if (!IsPeer(msg)) return 0;
    T_SignalReply reply;
    if (!ReadReply(msg, &reply)) return -1;
    if (reply.code == 200) m_nGameType = emGameTypeTakenAway;
    RaiseOutcome(reply.code, sdkstatus::kTakenOver, sdkstatus::kTakeOverFail);
    return 0;
}

int CGameClient::OnManualSave(const T_SignalMessage& msg) {
    return OnOutcomeReply(msg, sdkstatus::kSaveSucc, sdkstatus::kSaveFail);
}

int CGameClient::OnMonitor(const T_SignalMessage& msg) {
    if (!IsPeer(msg)) return 0;
    signalmsg::T_MonitorReply monitor;
    signalmsg::ReadMonitor(msg, &monitor);
    if (monitor.hasCount) {
        RaiseMonitorCount(monitor.count);
        return 0;
    }
    T_SignalReply& reply = monitor.reply;
    if (!ReplyComplete(reply)) return -1;
    RaiseOutcome(reply.code, sdkstatus::kMonitorSwitchSucc, sdkstatus::kMonitorSwitchFail);
    return 0;
}

int CGameClient::OnUniltransAck(const T_SignalMessage& msg) {
    if (!IsPeer(msg)) return 0;
    signalmsg::T_UniltransAck ack;
    signalmsg::ReadUniltransAck(msg, &ack);
    T_SignalReply& reply = ack.reply;
    if (!ReplyComplete(reply)) return -1;
    if (!ack.hasType) {
        LOG_ERROR("gs->ua: Parse message failed! Cannot get type!");
        return -1;
    }
    const bool ok = reply.code == 200;
    if (ack.type == "DirMappingRet") {
        if (ok) {
            RaiseStatus(sdkstatus::kDriveMountSucc);
        } else {
            RaiseStatus(sdkstatus::kDriveMountFail, sdkstatus::kDriveMountRefused);
        }
    } else if (ack.type == "DelMappingRet") {
        RaiseStatus(ok ? sdkstatus::kDriveUnmountSucc : sdkstatus::kDriveUnmountFail);
    }
    return 0;
}
