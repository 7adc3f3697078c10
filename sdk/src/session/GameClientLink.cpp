// CGameClient and its streaming link: starting the link when the game machine
// accepts the start, relaying the link's offer and candidates, the link's
// connect and error codes, first-frame detection and the data-channel
// messages of the game machine.

#include "GameClient.h"

#include "DataChannelMessages.h"
#include "RtcClientMap.h"
#include "SdkStatus.h"
#include "tracery.h"

#include <memory>
#include <vector>

void CGameClient::StartLink() {
    std::string key;
    std::vector<playparams::T_TurnServer> turns;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        key = m_params.glKey;
        turns = m_params.turns;
    }
    std::vector<std::unique_ptr<RtcTurnInfoMsg>> records;
    std::vector<RtcTurnInfoMsg*> list;
    for (size_t i = 0; i < turns.size() && i < playparams::kMaxTurnServers; ++i) {
        records.emplace_back(new RtcTurnInfoMsg{turns[i].url, turns[i].user, turns[i].password});
        list.push_back(records.back().get());
    }
    // The drive requests of an earlier link are dropped, and none of their
    // replies goes out once this link can take one.
    m_driverRedirection.StartLink();
    CRtcClientMap::GetInstance()->Add(key, this);
    // Statistics are measured per link: a new link counts from 0.
    m_stats.Reset();
    const bool h265 = m_bUseH265.load();
    LOG_TRACE("gs->ua: StartRtc encode = %d", h265 ? 1 : 0);  // log text fixed by the design
    m_nGameStatus = emRtcStarted;
    // The link's media comes up before its data channel: the player's input
    // and clipboard announcements meanwhile wait for the channel instead of
    // being refused.
    HoldUntilChannelOpen();
    // Argument values fixed by the design.
    StartRtc(h265, true, true, key, "", "0.0.0.0", "0.0.0.0", 0, 60, 3000, 4000, 1080, 1920, list, false);
}

void CGameClient::OnRtcEvent(EmCallbackEvent event, void* data, int64_t size, int extra) {
    switch (event) {
    case emCallbackEvent_LocalOffer:
        SendRtcSdp(static_cast<RtcSdpEvent*>(data)->sdp, true);
        break;
    case emCallbackEvent_LocalCandidate:
        SendRtcSdp(static_cast<RtcSdpEvent*>(data)->sdp, false);
        break;
    case emCallbackEvent_DataChannel:
        OnDataChannel(static_cast<RtcDataEvent*>(data)->data, static_cast<size_t>(size), extra,
                      static_cast<RtcDataEvent*>(data)->key, static_cast<RtcDataEvent*>(data)->bytes,
                      static_cast<RtcDataEvent*>(data)->buffers);
        break;
    case emCallbackEvent_Error:
        WebrtcErrorProc(static_cast<int>(size));
        break;
    case emCallbackEvent_Connect:
        WebrtcConnectProc(static_cast<int>(size));
        break;
    case emCallbackEvent_Statistics: {
        const RtcStatsEvent* stats = static_cast<RtcStatsEvent*>(data);
        if (stats != nullptr && stats->text != nullptr) SendNetWorkToApp(stats->key, stats->text);
        break;
    }
    case emCallbackEvent_VideoFrame:
        OnVideoFrame(*static_cast<RtcVideoFrameEvent*>(data));
        break;
    default:
        break;
    }
}

void CGameClient::SendRtcSdp(const char* text, bool isOffer) {
    if (m_nGameStatus == emGameIdle || text == nullptr) return;
    const std::string serial = GetDeviceSerial();
    const std::string key = GetGlKey();
    std::string msg;
    const bool built = isOffer ? signalmsg::BuildRtcOffer(serial, key, text, &msg)
                               : signalmsg::BuildRtcCandidate(serial, key, text, &msg);
    if (!built) {
        LOG_ERROR("ua->gs: %s not sent: %s", isOffer ? "offer" : "sdp", text);
        return;
    }
    if (m_ms.IsOpen()) {
        // The offer's answer comes as "rtc_sdp" (wire text fixed by the design).
        const uint64_t owed = isOffer ? OweReply("rtc_sdp", key) : 0;
        if (SendSignal(msg) != 0 && isOffer) m_replyOrder.Withdraw(owed);
    }
    if (isOffer) {
        LOG_INFO("ua->gs: Send Offer:%s", msg.c_str());
    } else {
        LOG_INFO("ua->gs: Send sdp:%s", msg.c_str());
    }
}

void CGameClient::WebrtcConnectProc(int code) {
    if (code == kRtcConnectMedia) {
        LOG_TRACE("gs-ua: Game successfully established. Webrtc Connect Succ");  // log text fixed by the design
        // Wire text fixed by the design.
        ReportEvent(emReportGameEvent, "gs-ua: Game successfully established. Webrtc Connect Succ");
        SetLinkConnected();
        RaiseStatus(sdkstatus::kLinkConnected);
        // The lock-key state goes to the game machine with the input packets.
        m_input.SendDeviceState();
    } else if (code == kRtcConnectDataChannel) {
        // What the player did while the channel opened goes first, in order.
        SendHeldOnChannelOpen();
        LOG_TRACE("gs-ua: Game successfully established. Webrtc Connect Succ");  // log text fixed by the design
        // Wire text fixed by the design.
        ReportEvent(emReportGameEvent, "gs-ua: Game successfully established. Webrtc data channel connect succ");
    } else {
        // Log text fixed by the design.
        LOG_WARNING("gs-ua: Game successfully established. Webrtc Connect error. code = %d", code);
    }
}

void CGameClient::HoldUntilChannelOpen() {
    m_input.HoldUntilChannelOpen();
    m_fileTrans.HoldUntilChannelOpen();
}

void CGameClient::SendHeldOnChannelOpen() {
    m_input.SendHeldInput();
    m_fileTrans.SendHeld();
}

void CGameClient::DropHeldMessages() {
    m_input.DropHeldInput();
    m_fileTrans.DropHeld();
}

void CGameClient::WebrtcErrorProc(int code) {
    if (code != kRtcErrorCreateOffer && code != kRtcErrorSetAnswer && code != kRtcErrorDisconnected) {
        LOG_ERROR("WebrtcErrorProc other error %d", code);
        return;
    }
    EndOnLinkLoss(code);
}

void CGameClient::OnVideoFrame(const RtcVideoFrameEvent& frame) {
    if (TakeFirstFrame()) {
        ReportEvent(emReportGameEvent, "Video stream received successfully");
        LOG_TRACE("gs-ua: Video stream received successfully");  // log text fixed by the design
        RaiseStatus(sdkstatus::kFirstFrame);
    }
    T_VideoFrame record;
    record.y = frame.y;
    record.u = frame.u;
    record.v = frame.v;
    record.width = frame.width;
    record.height = frame.height;
    record.reserved = frame.timestamp;
    record.format = frame.format;
    // The link's share in the planes goes with them: the window then draws
    // from the decoder's picture instead of copying it.
    m_callback.OnVideoFrame(record, frame.planes);
}

void CGameClient::OnDataChannel(const uint8_t* data, size_t size, int extra, const std::string& linkKey,
                                std::vector<uint8_t>* bytes, const std::shared_ptr<streamlink::BufferPool>& buffers) {
    (void)extra;
    datachannel::T_DataChannelMessage msg;
    switch (datachannel::ReadDataChannelMessage(data, size, &msg)) {
    case datachannel::emDataChannelRead:
        break;
    case datachannel::emDataChannelUrlEmpty:
        LOG_ERROR("new url data is error. ");  // log text fixed by the design
        return;
    case datachannel::emDataChannelUnknownModule:
        // Log text fixed by the design; the module byte is read as signed.
        LOG_INFO("emCallbackEvent_DataChannel  ----- %d", static_cast<int>(static_cast<int8_t>(msg.module)));
        return;
    default:
        return;
    }
    switch (msg.module) {
    case datachannel::kModuleRumble:
        m_callback.OnGamePadRumble(msg.rumble.index, msg.rumble.left, msg.rumble.right, msg.rumble.low,
                                   msg.rumble.high);
        break;
    case datachannel::kModuleCursor:
        m_callback.OnCursorImage(msg.cursor.type, msg.cursor.hotX, msg.cursor.hotY, msg.cursor.png,
                                 msg.cursor.pngLength);
        break;
    case datachannel::kModuleMousePos:
        m_callback.OnMousePos(msg.mousePos.x, msg.mousePos.y);
        break;
    case datachannel::kModuleFileTrans: OnFileTransMessage(data, size); break;
    case datachannel::kModuleDrive:
        // A full drive queue holds the link's data-channel messages (it
        // keeps sending, so the replies that make room still leave) until
        // the drive worker lets go; this thread never waits for the drive.
        // The hold names the link the message came on.
        {
            std::lock_guard<std::mutex> lock(m_driveHoldLock);
            // The link's own buffer, when it hands it over, is queued as it
            // is, and goes back to the link's pool once written.
            const bool whole = bytes != nullptr && bytes->data() == data && bytes->size() == size;
            const int taken = whole ? m_driverRedirection.OnDataChannel(std::move(*bytes), buffers)
                                    : m_driverRedirection.OnDataChannel(data, size);
            if (taken == CDriverRedirection::kHoldLink) {
                const std::string key = linkKey.empty() ? GetGlKey() : linkKey;
                uint64_t link = 0;
                if (HoldRtcData(key, &link) == 0) m_driveHolds.emplace_back(key, link);
            }
        }
        break;
    case datachannel::kModuleUrl:
        m_callback.OnData(msg.url.text, msg.url.length);
        break;
    default:
        break;
    }
}

void CGameClient::OnDriveQueueRoom(uint32_t holds) {
    // A hold that found no link is handed back too and has no entry.
    std::lock_guard<std::mutex> lock(m_driveHoldLock);
    for (uint32_t i = 0; i < holds && !m_driveHolds.empty(); ++i) {
        ReleaseRtcData(m_driveHolds.front().first, m_driveHolds.front().second);
        m_driveHolds.pop_front();
    }
}

int CGameClient::driverRedirectionCallBackFunc(const uint8_t* data, uint64_t size) {
    LOG_TRACE("driverRedirectionCallBackFunc start");  // log text fixed by the design
    int ret = kLinkGone;
    const std::string key = GetGlKey();
    // On the drive worker's own thread: a reply waits for room while the
    // link holds its backlog (the peer still reading), so none is lost; one
    // that cannot go by the deadline fails and the handler reports it. No
    // game link, or one that is down or stopped (-1 of the link calls), is
    // kLinkGone: the game's queued requests are then not carried out.
    if (size > static_cast<uint64_t>(INT32_MAX))
        ret = -2;
    else if (!key.empty() && m_bConnected.load())
        ret = InjectRtcDataWaiting(key, data, static_cast<int>(size), kDriveReplyWaitMs);
    LOG_TRACE("driverRedirectionCallBackFunc end ret = %d", ret);  // log text fixed by the design
    return ret;
}
