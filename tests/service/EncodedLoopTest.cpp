// The game machine's picture encoded beforehand: the stretch itself, decoded
// as a PC decodes it, and sent by the real machine over a real WebRTC link.
#include "EncodedLoop.h"
#include "GameMachine.h"
#include "JsonText.h"
#include "MessageServer.h"
#include "SignallingClient.h"
#include "Wait.h"
#include "streamlink.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using kqservice::EncodedLoop;
using kqservice::GameMachine;

namespace {

// Decodes the frames in order with the decoder a PC uses; the number of
// pictures that came out, or -1 on a decoder error.
int DecodedPictures(bool h265, const std::vector<const EncodedLoop::Frame*>& frames) {
    const std::string desc = std::string("appsrc name=src format=time caps=") +
                             (h265 ? "video/x-h265" : "video/x-h264") + ",stream-format=byte-stream,alignment=au ! " +
                             (h265 ? "h265parse" : "h264parse") + " ! " + (h265 ? "avdec_h265" : "avdec_h264") +
                             " ! appsink name=sink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &error);
    if (error) g_error_free(error);
    if (!pipeline) return -1;
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (size_t i = 0; i < frames.size(); ++i) {
        GstBuffer* b = gst_buffer_new_memdup(frames[i]->bytes.data(), frames[i]->bytes.size());
        GST_BUFFER_PTS(b) = gst_util_uint64_scale(i, GST_SECOND, 60);
        gst_app_src_push_buffer(GST_APP_SRC(src), b);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    int pictures = 0;
    while (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        ++pictures;
        gst_sample_unref(s);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (m) {
        pictures = -1;
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return pictures;
}

}  // namespace

// One access unit a frame, key frames exactly every key-frame distance, and
// a stretch that decodes cleanly when it starts again after its last frame
// (as the game machine sends it).
TEST(EncodedLoop, GivesOneFramePerPictureAndStartsAgainOnAKeyFrame) {
    for (bool h265 : {false, true}) {
        SCOPED_TRACE(h265 ? "H.265" : "H.264");
        EncodedLoop loop;
        ASSERT_TRUE(loop.Encode(h265, 320, 240, 60, 120));
        ASSERT_EQ(120u, loop.Frames().size());
        for (size_t i = 0; i < loop.Frames().size(); ++i) {
            EXPECT_EQ(i % EncodedLoop::kKeyFrameDistance == 0, loop.Frames()[i].key) << "frame " << i;
            EXPECT_FALSE(loop.Frames()[i].bytes.empty());
        }
        std::vector<const EncodedLoop::Frame*> twice;
        for (int round = 0; round < 2; ++round) {
            for (const EncodedLoop::Frame& f : loop.Frames()) twice.push_back(&f);
        }
        EXPECT_EQ(240, DecodedPictures(h265, twice));
    }
    EncodedLoop bad;
    EXPECT_FALSE(bad.Encode(false, 321, 240, 60, 60));
    EXPECT_FALSE(bad.Encode(false, 320, 240, 0, 60));
    EXPECT_TRUE(bad.Frames().empty());
}

// kq_service encodes both codecs side by side in a fresh process: both
// finish, each with one frame per picture, whichever builds its pipeline
// first.
TEST(EncodedLoop, BothCodecsEncodedAtOnceFinishWithEveryFrame) {
    EncodedLoop loops[2];
    bool ok[2] = {false, false};
    std::thread h265([&] { ok[1] = loops[1].Encode(true, 640, 360, 60, 240); });
    ok[0] = loops[0].Encode(false, 640, 360, 60, 240);
    h265.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i ? "H.265" : "H.264");
        EXPECT_TRUE(ok[i]) << loops[i].LastError();
        ASSERT_EQ(240u, loops[i].Frames().size());
        EXPECT_TRUE(loops[i].Frames().front().key);
    }
}

// A stop ends the encode with no frames and says so (kq_service's stop
// during its encode is shown with the real program).
TEST(EncodedLoop, AStopEndsTheEncode) {
    EncodedLoop loop;
    std::atomic<bool> stop{true};
    EXPECT_FALSE(loop.Encode(true, 1920, 1080, 60, 6000, &stop));
    EXPECT_EQ("stopped", loop.LastError());
    EXPECT_TRUE(loop.Frames().empty());
}

namespace {

// A PC on a WebRTC link of the streaming library: its signalling texts and
// the frames it decodes.
struct WebRtcPc {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> offers, candidates;
    bool up = false;
    std::set<std::pair<int, int>> sizes;
    size_t frames = 0;

    static WebRtcPc* current;
    static int CallBack(EmCallbackEvent event, void* data, int64_t size, int) {
        WebRtcPc* pc = current;
        if (!pc) return 0;
        std::lock_guard<std::mutex> lock(pc->mutex);
        if (event == emCallbackEvent_LocalOffer) {
            pc->offers.push_back(static_cast<RtcSdpEvent*>(data)->sdp);
        } else if (event == emCallbackEvent_LocalCandidate) {
            pc->candidates.push_back(static_cast<RtcSdpEvent*>(data)->sdp);
        } else if (event == emCallbackEvent_Connect && size == kRtcConnectMedia) {
            pc->up = true;
        } else if (event == emCallbackEvent_VideoFrame) {
            const auto* frame = static_cast<RtcVideoFrameEvent*>(data);
            pc->sizes.insert({frame->width, frame->height});
            ++pc->frames;
        }
        pc->cv.notify_all();
        return 0;
    }
};
WebRtcPc* WebRtcPc::current = nullptr;

}  // namespace

// A start that asks for the picture of a stretch gets that stretch over
// WebRTC, in the codec the PC offered: the PC decodes every frame it is sent
// at the asked size, and the machine encodes nothing live (a peer for
// encoded frames refuses raw ones).
TEST(EncodedLoop, TheGameMachineSendsItsStretchOverWebRtc) {
    for (bool h265 : {false, true}) {
        SCOPED_TRACE(h265 ? "H.265" : "H.264");
        auto loop = std::make_shared<EncodedLoop>();
        ASSERT_TRUE(loop->Encode(h265, 320, 240, 60, 60));
        kqservice::MessageServer ms;
        ASSERT_TRUE(ms.Start()) << ms.LastError();
        GameMachine gm("GK1");
        gm.SetEncodedLoops({loop});
        ASSERT_TRUE(gm.Start(ms.Url()));
        testsupport::SignallingClient ua;
        ASSERT_TRUE(ua.Connect(ms.Url()));
        ASSERT_TRUE(ua.Send(kqservice::MessageServer::BuildRegister("ua", "SN1", "t")));
        ASSERT_TRUE(ua.WaitFor("register_ack"));
        Json::Value start(Json::objectValue);
        start["id"] = "start_game";
        start["from"] = "SN1";
        start["to"] = "GK1";
        start["play_config"] = GameMachine::BuildPlayConfig(320, 240, 60);
        ASSERT_TRUE(ua.Send(testsupport::CompactJson(start)));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return gm.Picture().gameLike; }));

        WebRtcPc pc;
        WebRtcPc::current = &pc;
        InitStreamlink(&WebRtcPc::CallBack, "");
        SetRtcTransport(kRtcTransportWebRtc);
        SetRtcIceAddresses({"127.0.0.1"});
        const std::string key = "GK1";
        ASSERT_EQ(0, StartRtc(h265, false, true, key, "", "127.0.0.1", "", 0, 60, 1000, 4000, 240, 320, {}, false));
        // Signalling both ways until the link is up: the PC's texts to the
        // machine as they come, the machine's (from the server's record) to
        // the PC.
        size_t offersSent = 0, candidatesSent = 0, recordsTaken = 0;
        bool answered = false;
        Json::Value sdp(Json::objectValue);
        sdp["id"] = "rtc_sdp";
        sdp["from"] = "SN1";
        sdp["to"] = "GK1";
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            std::vector<std::string> send;
            {
                std::lock_guard<std::mutex> lock(pc.mutex);
                if (pc.up) return true;
                for (; offersSent < pc.offers.size(); ++offersSent) {
                    sdp["body"] = testsupport::JsonOf(pc.offers[offersSent]);
                    send.push_back(testsupport::CompactJson(sdp));
                }
                for (; offersSent > 0 && candidatesSent < pc.candidates.size(); ++candidatesSent) {
                    Json::Value body(Json::objectValue);
                    body["type"] = "candidate";
                    body["sdp"] = testsupport::JsonOf(pc.candidates[candidatesSent]);
                    sdp["body"] = body;
                    send.push_back(testsupport::CompactJson(sdp));
                }
            }
            for (const std::string& text : send) ua.Send(text);
            const std::vector<kqservice::MessageRecord> records = ms.ReceivedWithId("rtc_sdp");
            for (; recordsTaken < records.size(); ++recordsTaken) {
                const Json::Value m = testsupport::JsonOf(records[recordsTaken].text);
                if (m["from"].asString() != "GK1") continue;
                if (m["body"]["type"].asString() == "answer") {
                    EXPECT_EQ(0, SetRtcAnswer(key, testsupport::CompactJson(m["body"])));
                    answered = true;
                } else if (answered && m["body"]["type"].asString() == "candidate") {
                    SetRtcSdp(key, testsupport::CompactJson(m["body"]["sdp"]));
                } else if (!answered) {
                    break;  // a candidate before the answer waits for it
                }
            }
            return false;
        }));
        {
            std::unique_lock<std::mutex> lock(pc.mutex);
            EXPECT_TRUE(testsupport::WaitUntil(pc.cv, lock, [&] { return pc.frames >= 30; }));
        }
        StopRtc(key);
        WebRtcPc::current = nullptr;
        const GameMachine::StreamCounters counters = gm.Stream();
        EXPECT_GE(counters.sent, 30u);
        EXPECT_EQ(0u, counters.refused);
        EXPECT_EQ(counters.sent, counters.preEncoded);
        std::lock_guard<std::mutex> lock(pc.mutex);
        EXPECT_EQ((std::set<std::pair<int, int>>{{320, 240}}), pc.sizes);
    }
}
