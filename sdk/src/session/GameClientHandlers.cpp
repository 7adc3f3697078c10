// CGameClient's handlers of the messages its socket receives: the message
// server's registration answer and the game machine's replies, each raising
// its status events and reports (on the socket's reader thread).

#include "GameClient.h"

#include "SdkStatus.h"
#include "tracery.h"

#include <cstdio>

using signalmsg::T_SignalMessage;
using signalmsg::T_SignalReply;

bool CGameClient::IsPeer(const T_SignalMessage& msg) const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return signalmsg::IsFromPeer(msg, m_params.glKey, m_init.deviceSerial);
}

uint64_t CGameClient::OweReply(const std::string& replyId, const std::string& key) {
    return m_replyOrder.Sent(replyId, key, m_nGamesArmed.load(), Clock::Now());
}

CGameClient::ReplyMatch CGameClient::MatchReply(const T_SignalMessage& msg) {
    // Taken whatever the session does now (idle, stopping, another machine's
    // game): the request it answers is owed no more.
    if (msg.to != GetDeviceSerial()) return emReplyUnasked;
    uint64_t game = 0;
    if (!m_replyOrder.Answered(msg.id, msg.from, Clock::Now(), &game)) return emReplyUnasked;
    return game == m_nGamesArmed.load() ? emReplyThisGame : emReplyEarlierGame;
}

void CGameClient::LogEarlierGamesReply(const T_SignalMessage& msg) {
    LOG_WARNING("gs->ua: %s answers a request of an earlier game: dropped", msg.id.c_str());
}

bool CGameClient::AnswersEarlierGame(const T_SignalMessage& msg) {
    if (MatchReply(msg) != emReplyEarlierGame) return false;
    LogEarlierGamesReply(msg);
    return true;
}

std::string CGameClient::FormatReply(const char* format, int code, const std::string& msg) {
    char buf[signalmsg::kMsgBufferSize];
    std::snprintf(buf, sizeof buf, format, code, msg.c_str());
    return buf;
}

namespace {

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
                // Wire text fixed by the design.
                ReportEvent(emReportGameEvent, "ua->gs: send start game cmd is error. msg = " + error);
            }
        }
        return 0;
    }
    if (!ack.hasMsg) {
        LOG_ERROR("ms->ua: Parse register_ack message failed! Cannot get msg! ");  // log text fixed by the design
        return -1;
    }
    // Wire text fixed by the design.
    EndOnReply("ms->ua: start game ack is error. code: %d msg: %s", ack.code, ack.msg, sdkstatus::kMsAuthFail);
    return 0;
}

int CGameClient::OnStartGameAck(const T_SignalMessage& msg) {
    const uint64_t game = m_nGamesArmed.load();
    const ReplyMatch match = MatchReply(msg);
    // The acknowledgement of an earlier game's start that is still owed. The
    // machine answers in order, so it is that game's (this game's own
    // follows, and the link starts on that one), unless that start went
    // unanswered and this is this game's own: nothing in it tells which.
    // While this game waits for its own, it is taken for this game's, an
    // acceptance as a refusal (below); otherwise it is the earlier game's.
    const bool maybeThisGames = match == emReplyEarlierGame && m_nGameStatus == emStartGameCmd &&
                                m_replyOrder.Owes(msg.id, msg.from, game, Clock::Now());
    if (match == emReplyEarlierGame && !maybeThisGames) {
        LogEarlierGamesReply(msg);
        return 0;
    }
    // No start to this machine is owed and this game's start was answered
    // (its link started): the machine's answer sent twice. It neither tells
    // a second start nor ends the game that runs.
    if (match == emReplyUnasked && m_nGameStatus >= emRtcStarted) {
        LOG_WARNING("gs->ua: %s answers no start of this session: dropped", msg.id.c_str());
        return 0;
    }
    if (m_bStopRequested || !IsPeer(msg)) return 0;
    signalmsg::T_StartGameAck ack;
    signalmsg::ReadStartGameAck(msg, &ack);
    if (!ReplyComplete(ack.reply)) return -1;
    if (maybeThisGames) {
        LOG_TRACE("gs->ua: %s may answer an earlier game's start or this game's: taken for this game's",
                  msg.id.c_str());
        if (ack.reply.code == 200) {
            // An acceptance starts this game's link now. Were it the earlier
            // game's, this game's own start has reached the machine before
            // the offer that follows (both go out on this connection, in
            // order), and its answer is then not told again (below).
            m_nStartTakenEarly = game;
        } else {
            // A refusal ends this game's start now (below): waiting for a
            // second answer that may never come would hold the player until
            // the link's time-out. This game's own answer, should one follow,
            // finds the game ended and is not told.
            m_nStartRefusedEarly = game;
        }
    } else if (match == emReplyThisGame && m_nStartRefusedEarly.load() == game) {
        LOG_TRACE("gs->ua: %s answers this game's start, which ended on a refusal taken for it already",
                  msg.id.c_str());
        return 0;
    }
    // This game's own answer after an acceptance taken for it: the link runs
    // already. Another acceptance is not told again; a refusal shows that the
    // acceptance was the earlier game's, and the link started on it serves
    // no game.
    const bool linkTakenEarly = match == emReplyThisGame && m_nStartTakenEarly.load() == game;
    if (linkTakenEarly && ack.reply.code == 200) {
        LOG_TRACE("gs->ua: %s answers this game's start, taken already", msg.id.c_str());
        return 0;
    }
    if (ack.reply.code != 200) {
        // Wire text fixed by the design.
        EndOnReply("gs->ua: start game ack is error. code: %d msg: %s", ack.reply.code, ack.reply.msg,
                   sdkstatus::kStartRefused, linkTakenEarly);
        return 0;
    }
    m_nControlVersion = ack.protocolVersion;
    LOG_TRACE("protocolVersion  = %d", ack.protocolVersion);  // log text fixed by the design
    RaiseStatus(sdkstatus::kGameStarted);
    if (m_nGameStatus != emStartGameCmd) {
        // Log text fixed by the design.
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
    // Wire text fixed by the design.
    EndOnReply("gs->ua: restart game ack is error. code: %d msg: %s", reply.code, reply.msg, sdkstatus::kRestartFail);
    return 0;
}

int CGameClient::OnRtcSdpMsg(const T_SignalMessage& msg) {
    signalmsg::T_RtcSdp sdp;
    signalmsg::ReadRtcSdp(msg, &sdp);
    // An answer to an earlier game's offer would take the place of this
    // link's own: the link could not connect.
    if (sdp.isAnswer && AnswersEarlierGame(msg)) return 0;
    if (m_bStopRequested || !IsPeer(msg) || m_nGameStatus <= emMsRegistered) return 0;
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
    // The stop of a game the host left, answered late (the message server
    // hands it to the newest connection of the device, this one), ends
    // nothing.
    if (AnswersEarlierGame(msg)) return 0;
    if (!IsPeer(msg) || m_nGameStatus == emGameIdle) return 0;
    // The game machine answers in the order it was asked: until it has
    // acknowledged this game's start, a "stop_game_ack" answers the stop of
    // the game before on this device, and must not end this game.
    if (m_nGameStatus < emRtcStarted) {
        LOG_TRACE("gs->ua: stop_game_ack before the start's acknowledgement belongs to the game before: ignored");
        return 0;
    }
    // Reported before the stop is asked for: the session thread reports the
    // stop's result as soon as it is asked, and the back end hears both in
    // the order they were queued.
    ReportEvent(emReportGameQuit, "gs->ua: GS CallStop Game.");  // wire text fixed by the design
    RequestStop();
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
    // Wire text fixed by the design.
    ReportEvent(emReportGameEvent,
                FormatReply("gs->ua: set video level is error. code = %d, msg = %s", code, reply.msg));
    RaiseStatus(sdkstatus::kLevelFail, 0, code);
    return 0;
}

int CGameClient::OnServerWarning(const T_SignalMessage& msg) {
    if (m_bStopRequested || !IsPeer(msg)) return 0;
    T_SignalReply reply;
    if (!ReadReply(msg, &reply)) return -1;
    if (reply.code != 200) {
        // Wire text fixed by the design.
        ReportEvent(emReportGameEvent,
                    FormatReply("gs->ua: server_err ack is error. code: %d msg: %s", reply.code, reply.msg));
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
    // Wire text fixed by the design.
    EndOnReply("gs->ua: server_err ack is error. code: %d msg: %s", reply.code, reply.msg, sdkstatus::kServerError);
    return 0;
}

int CGameClient::OnStopSession(const T_SignalMessage& msg) {
    if (GetGlKey().empty() || GetDeviceSerial().empty()) return 0;
    if (!IsPeer(msg) || m_nGameStatus == emGameIdle) return 0;
    T_SignalReply reply;
    if (!ReadReply(msg, &reply)) return -1;
    EndOnReply("gs->ua: stop_session ack. code: %d msg: %s", reply.code, reply.msg, sdkstatus::kMsSessionEnd);
    return 0;
}

int CGameClient::OnSetHangUpTimer(const T_SignalMessage& msg) {
    return OnOutcomeReply(msg, sdkstatus::kHangUpSucc, sdkstatus::kHangUpFail);
}

int CGameClient::OnTakenAway(const T_SignalMessage& msg) {
    if (!IsPeer(msg)) return 0;
    T_SignalReply reply;
    if (!ReadReply(msg, &reply)) return -1;
    if (reply.code == 200) MarkTakenAway();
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
