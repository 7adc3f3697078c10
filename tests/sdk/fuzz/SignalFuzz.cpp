/*
 * Feeds raw bytes to the signalling and start-parameter parsers and aborts when a result breaks an
 * expected property. Signalling bytes take two paths: parsed as a received message and passed
 * through the readers, then placed as a value in built messages that are parsed back and checked.
 */
#include "SignalFuzz.h"

#include "PlayParams.h"
#include "SignalMessages.h"

#include <cstdlib>
#include <string>

namespace {

void Require(bool condition) {
    // Unlike assert, this still fires with NDEBUG defined, and the fuzzer records the abort as a
    // crash.
    if (!condition) std::abort();
}

}  // namespace

void FuzzSignalTexts(const uint8_t* data, size_t size) {
    using namespace signalmsg;
    // The explicit size keeps zero bytes inside the text.
    const std::string text(reinterpret_cast<const char*>(data), size);

    T_SignalMessage msg;
    if (ParseSignalMessage(text, &msg) == emSignalParsed) {
        (void)SignalIdOf(msg.id);
        (void)IsFromPeer(msg, "GK", "SN");
        T_SignalReply reply;
        ReadSignalReply(msg, &reply);
        Require(reply.hasCode || reply.code == 0);
        T_RegisterAck reg;
        ReadRegisterAck(msg, &reg);
        T_StartGameAck start;
        ReadStartGameAck(msg, &start);
        // Checked whatever the reader returned, so a message of another kind must also leave 1 or
        // 2 here.
        Require(start.protocolVersion == 1 || start.protocolVersion == 2);
        T_RtcSdp sdp;
        if (ReadRtcSdp(msg, &sdp)) Require(!sdp.text.empty());
        T_MonitorReply monitor;
        ReadMonitor(msg, &monitor);
        T_UniltransAck uniltrans;
        ReadUniltransAck(msg, &uniltrans);
    }

    // As a local offer or candidate: when accepted, the built message is
    // still one JSON object with exactly its four members.
    std::string built;
    // The candidate builder runs only if the offer builder refused the text.
    if (BuildRtcOffer("SN", "GK", text, &built) || BuildRtcCandidate("SN", "GK", text, &built)) {
        T_SignalMessage back;
        Require(ParseSignalMessage(built, &back) == emSignalParsed);
        Require(back.id == "rtc_sdp" && back.from == "SN" && back.to == "GK");
        // Text that escaped its value and added a member would make this five.
        Require(back.root.size() == 4);
    }
    // As a text value: the message reads back with the value unchanged.
    if (BuildSetRateLevel("SN", text, text, &built)) {
        T_SignalMessage back;
        Require(ParseSignalMessage(built, &back) == emSignalParsed);
        Require(back.id == "set_rate_level" && back.from == "SN" && back.root.size() == 4);
        Require(back.root["level_config"].asString() == text);
    }
}

void FuzzPlayParams(const uint8_t* data, size_t size) {
    using namespace playparams;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const T_PlayParamsDefaults defaults{"http://init", "initTok", "initCh"};
    T_PlayParams record;
    record.glKey = "earlier";
    if (ParsePlayParams(text, defaults, &record)) {
        Require(!record.msUrl.empty() && !record.msToken.empty() && !record.playConfig.empty());
        Require(record.turns.size() <= kMaxTurnServers);
        Require(!record.bsHost.empty() && !record.token.empty());
    } else {
        // A refused text must leave the record as it was, marker included.
        Require(record.glKey == "earlier" && record.msUrl.empty());
    }
}
