// Stopping a link's pipeline while an element inside it still runs on its
// own: webrtcbin locks the data channel's transport and starts it from its
// own threads, so a stop that races that start leaves the element running
// after the pipeline is NULL, and releasing the pipeline then waited for
// ever on the element's streaming thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gst/app/gstappsrc.h>

#include "gstlink.h"

namespace {

using streamlink::gstlink::ReleasePipeline;
using streamlink::gstlink::StopPipeline;

// Stops and releases `pipeline` as a link's end does, on a thread of its own,
// and waits for it to end; `betweenStopAndRelease`, when given, runs on that
// thread after the stop. A release stuck on a streaming thread can never be
// joined, so the test process ends with a message instead of leaving ctest
// waiting.
void StopAndReleaseOrDie(GstElement* pipeline, const char* what,
                         const std::function<void()>& betweenStopAndRelease = {}) {
    std::promise<void> ended;
    std::future<void> endedFuture = ended.get_future();
    std::thread release([pipeline, &ended, &betweenStopAndRelease] {
        StopPipeline(pipeline);
        if (betweenStopAndRelease) betweenStopAndRelease();
        ReleasePipeline(pipeline);
        ended.set_value();
    });
    // Generous: the machine may be loaded; a working stop takes milliseconds.
    if (endedFuture.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: stopping the pipeline (%s) never ended: an element was left running\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    release.join();
}

GstElement* Make(const char* factory) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    EXPECT_NE(e, nullptr) << factory;
    return e;
}

// Hands a RECONFIGURE straight to the pad's handler, as one that passed the
// pad's checks before it stopped reaches it: sctpenc restarts its thread.
// Returns once that thread waits in its queue (it holds the pad's stream lock
// while it does): a release that comes before would find it not yet started.
bool Restart(GstPad* srcPad, GstElement* runner) {
    GstPadEventFunction handle = GST_PAD_EVENTFUNC(srcPad);
    if (!handle) return false;
    handle(srcPad, GST_OBJECT(runner), gst_event_new_reconfigure());
    GRecMutex* lock = GST_PAD_GET_STREAM_LOCK(srcPad);
    for (int i = 0; i < 60000; ++i) {
        if (!g_rec_mutex_trylock(lock)) return true;
        g_rec_mutex_unlock(lock);
        g_usleep(1000);
    }
    return false;
}

enum class Left { kLockedRunning, kActivePadWhileNull, kRestartedWhileNull, kRestartedAfterTheStop };

struct Case {
    const char* name;
    const char* runner;  // the element left with a streaming thread of its own
    Left left;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StopPipelineTest : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(streamlink::gstlink::EnsureGst()); }
};

// appsrc ! <runner> ! fakesink, the runner inside a bin inside the pipeline
// (as the data channel's transport sits inside webrtcbin), its streaming
// thread left waiting for data that never comes:
// - kLockedRunning: the runner is started, then its state locked, so the
//   pipeline's own stop passes it by;
// - kActivePadWhileNull: the pipeline never starts, but the runner's output
//   pad is activated on its own, as a set-up racing the stop leaves it: the
//   element is NULL and its thread waits in its queue;
// - kRestartedWhileNull: the pipeline never starts, but an event reaches the
//   runner's output pad (as linking the data channel's transport sends one
//   while the stop runs), and sctpenc restarts its thread on it though it
//   is NULL: the thread waits in its queue for ever;
// - kRestartedAfterTheStop: as kRestartedWhileNull, but the event's handling
//   ends only once the stop is over (it had begun before the stop did, on a
//   thread the stop does not end): the thread restarts between the stop and
//   the release.
TEST_P(StopPipelineTest, ReleasesAPipelineWithAnElementLeftRunning) {
    const Case& c = GetParam();
    GstElement* pipeline = gst_pipeline_new("stop-test");
    GstElement* inner = gst_bin_new("inner");
    GstElement* src = Make("appsrc");
    GstElement* runner = Make(c.runner);
    GstElement* sink = Make("fakesink");
    ASSERT_TRUE(pipeline && inner && src && runner && sink);
    gst_bin_add(GST_BIN(inner), runner);
    gst_bin_add_many(GST_BIN(pipeline), src, inner, sink, nullptr);
    // sctpenc takes its input on request pads; its output thread runs without any.
    GstPad* sinkPad = gst_element_get_static_pad(runner, "sink");
    if (sinkPad) {
        gst_object_unref(sinkPad);
        ASSERT_TRUE(gst_element_link(src, runner));
    }
    ASSERT_TRUE(gst_element_link(runner, sink));
    GstPad* srcPad = gst_element_get_static_pad(runner, "src");
    ASSERT_NE(srcPad, nullptr);
    if (c.left == Left::kLockedRunning) {
        ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        GstState state = GST_STATE_NULL;
        // The sink has no data to preroll on, so PAUSED is as far as it gets here.
        gst_element_get_state(runner, &state, nullptr, 10 * GST_SECOND);
        ASSERT_GE(state, GST_STATE_PAUSED) << "the element never started";
        gst_element_set_locked_state(runner, TRUE);
    } else if (c.left == Left::kActivePadWhileNull) {
        ASSERT_TRUE(gst_pad_set_active(srcPad, TRUE));
    } else if (c.left == Left::kRestartedWhileNull) {
        // Straight to the pad's handler: the race that lets it through a
        // stopping pad cannot be timed from here.
        ASSERT_TRUE(Restart(srcPad, runner));
    }
    if (c.left != Left::kRestartedAfterTheStop) {
        EXPECT_NE(GST_PAD_TASK(srcPad), nullptr) << "the element has no streaming thread to leave running";
    }
    // The stop's handle on the pad ends before the release (the pipeline's
    // release is the pad's last reference, as in a link).
    std::function<void()> afterTheStop = [srcPad] { gst_object_unref(srcPad); };
    if (c.left == Left::kRestartedAfterTheStop) {
        afterTheStop = [srcPad, runner] {
            EXPECT_TRUE(Restart(srcPad, runner));
            EXPECT_NE(GST_PAD_TASK(srcPad), nullptr) << "the element has no streaming thread to leave running";
            gst_object_unref(srcPad);
        };
    }

    // No other reference: the release is the element's last, as in a link.
    // GStreamer complains (and leaves the element and its thread behind) when
    // an element is released in any state but NULL.
    std::atomic<int> complaints{0};
    guint handler = g_log_set_handler(
        "GStreamer", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
            std::fprintf(stderr, "GStreamer: %s\n", message);
            ++*static_cast<std::atomic<int>*>(data);
        },
        &complaints);
    StopAndReleaseOrDie(pipeline, c.name, afterTheStop);
    g_log_remove_handler("GStreamer", handler);
    EXPECT_EQ(complaints.load(), 0) << "GStreamer complained while the pipeline was released";
}

INSTANTIATE_TEST_SUITE_P(Runners, StopPipelineTest,
                         ::testing::Values(Case{"sctpenc_restarted", "sctpenc", Left::kRestartedWhileNull},
                                           Case{"sctpenc_restarted_after_the_stop", "sctpenc",
                                                Left::kRestartedAfterTheStop},
                                           Case{"queue_active_pad", "queue", Left::kActivePadWhileNull},
                                           Case{"queue_locked", "queue", Left::kLockedRunning}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// An event that makes the SCTP encoder restart its output's streaming thread
// (RECONFIGURE, as linking its output sends) that is on its way when the stop
// begins: it has passed the output's check for a stopped pad, and is held
// there (as the scheduler can hold the thread that sends it, one the stop
// does not end) until the stop is over. Let go, it must not reach the
// encoder, which would restart its thread though it is NULL and leave the
// release waiting for that thread for ever.
TEST(StopPipelineSctpTest, AnEventOnItsWayToTheEncoderWhenTheStopBeginsRestartsNothing) {
    ASSERT_TRUE(streamlink::gstlink::EnsureGst());
    GstElement* pipeline = gst_pipeline_new("stop-held-event-test");
    GstElement* inner = gst_bin_new("inner");
    GstElement* encoder = Make("sctpenc");
    GstElement* sink = Make("fakesink");
    ASSERT_TRUE(pipeline && inner && encoder && sink);
    g_object_set(sink, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(inner), encoder);
    gst_bin_add_many(GST_BIN(pipeline), inner, sink, nullptr);
    ASSERT_TRUE(gst_element_link(encoder, sink));
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstState state = GST_STATE_NULL;
    gst_element_get_state(encoder, &state, nullptr, 60 * GST_SECOND);
    ASSERT_EQ(state, GST_STATE_PLAYING) << "the encoder never started";

    struct Held {
        std::mutex mu;
        std::condition_variable cv;
        bool inside = false;
        bool letGo = false;
    } held;
    GstPad* out = gst_element_get_static_pad(encoder, "src");
    ASSERT_NE(out, nullptr);
    // Added before the stop begins: it holds the event past the pad's check.
    gst_pad_add_probe(
        out, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto& h = *static_cast<Held*>(data);
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_RECONFIGURE) return GST_PAD_PROBE_OK;
            std::unique_lock<std::mutex> lock(h.mu);
            h.inside = true;
            h.cv.notify_all();
            h.cv.wait_for(lock, std::chrono::seconds(60), [&] { return h.letGo; });
            return GST_PAD_PROBE_OK;
        },
        &held, nullptr);
    std::thread sender([out] { gst_pad_send_event(out, gst_event_new_reconfigure()); });
    bool inside;
    {
        std::unique_lock<std::mutex> lock(held.mu);
        inside = held.cv.wait_for(lock, std::chrono::seconds(60), [&] { return held.inside; });
    }
    EXPECT_TRUE(inside) << "the event never reached the encoder's output";
    bool restarted = false;
    StopAndReleaseOrDie(pipeline, "sctpenc_event_under_way", [&] {
        {
            std::lock_guard<std::mutex> lock(held.mu);
            held.letGo = true;
        }
        held.cv.notify_all();
        sender.join();
        GST_OBJECT_LOCK(out);
        GstTask* task = GST_PAD_TASK(out);
        restarted = task && gst_task_get_state(task) != GST_TASK_STOPPED;
        GST_OBJECT_UNLOCK(out);
        gst_object_unref(out);  // the release is the pad's last reference, as in a link
    });
    EXPECT_FALSE(restarted) << "the encoder restarted its streaming thread after the stop";
}

// A stop never begins while the SCTP decoder is reading a packet: the
// association would be closing under it, and a packet that then brings a
// message for a stream the decoder has no output for makes it abort the
// process. The packet is held at the decoder's input (a probe there runs
// inside the read) until the stop has flushed that input; by then no
// element may have begun to stop.
TEST(StopPipelineSctpTest, NoElementStopsWhileTheDecoderReadsAPacket) {
    ASSERT_TRUE(streamlink::gstlink::EnsureGst());
    GstElement* pipeline = gst_pipeline_new("stop-sctp-test");
    GstElement* src = Make("appsrc");
    GstElement* decoder = Make("sctpdec");
    ASSERT_TRUE(pipeline && src && decoder);
    gst_bin_add_many(GST_BIN(pipeline), src, decoder, nullptr);
    ASSERT_TRUE(gst_element_link(src, decoder));
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    struct Reading {
        std::mutex mu;
        std::condition_variable cv;
        bool inside = false;
        bool checked = false;
        std::vector<std::string> stopping;  // elements that had begun to stop
        GstElement* pipeline = nullptr;
    } reading;
    reading.pipeline = pipeline;
    GstPad* input = gst_element_get_static_pad(decoder, "sink");
    ASSERT_NE(input, nullptr);
    gst_pad_add_probe(
        input, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            auto& r = *static_cast<Reading*>(data);
            {
                std::lock_guard<std::mutex> lock(r.mu);
                r.inside = true;
            }
            r.cv.notify_all();
            // Until the stop has flushed the input (a stop that does not
            // flush it first flushes it when it stops the decoder).
            for (int i = 0; i < 60000 && !GST_PAD_IS_FLUSHING(pad); ++i) g_usleep(1000);
            GstIterator* it = gst_bin_iterate_recurse(GST_BIN(r.pipeline));
            GValue item = G_VALUE_INIT;
            while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
                GstElement* e = GST_ELEMENT(g_value_get_object(&item));
                if (GST_STATE_NEXT(e) != GST_STATE_VOID_PENDING || GST_STATE(e) != GST_STATE_PLAYING) {
                    r.stopping.push_back(GST_OBJECT_NAME(e));
                }
                g_value_reset(&item);
            }
            g_value_unset(&item);
            gst_iterator_free(it);
            {
                std::lock_guard<std::mutex> lock(r.mu);
                r.checked = true;
            }
            r.cv.notify_all();
            return GST_PAD_PROBE_DROP;
        },
        &reading, nullptr);
    gst_object_unref(input);

    GstBuffer* packet = gst_buffer_new_allocate(nullptr, 64, nullptr);
    gst_buffer_memset(packet, 0, 0, 64);
    EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), packet), GST_FLOW_OK);
    {
        // Stopped whatever comes of it: the probe must not outlive `reading`.
        std::unique_lock<std::mutex> lock(reading.mu);
        EXPECT_TRUE(reading.cv.wait_for(lock, std::chrono::seconds(60), [&] { return reading.inside; }))
            << "the packet never reached the decoder";
    }
    StopAndReleaseOrDie(pipeline, "sctpdec_reading");
    std::lock_guard<std::mutex> lock(reading.mu);
    EXPECT_TRUE(reading.checked);
    EXPECT_TRUE(reading.stopping.empty()) << "began to stop while the decoder read: " << reading.stopping.front();
}

}  // namespace
