#include "EncodedLoop.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <chrono>
#include <mutex>

#include "GameMachine.h"

namespace kqservice {

std::string EncodedLoop::EncoderDescription(bool h265) {
    const std::string keys = " bitrate=4000 key-int-max=" + std::to_string(kKeyFrameDistance);
    if (h265) {
        return "x265enc tune=zerolatency speed-preset=ultrafast" + keys +
               " option-string=bframes=0 ! video/x-h265,stream-format=byte-stream,alignment=au";
    }
    return "x264enc tune=zerolatency speed-preset=ultrafast bframes=0" + keys +
           " ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au";
}

namespace {

std::string ErrorText(GstMessage* m) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &error, &debug);
    std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) + ": " + (error ? error->message : "error");
    if (error) g_error_free(error);
    g_free(debug);
    return text;
}

}  // namespace

bool EncodedLoop::Encode(bool h265, int width, int height, int fps, int frames, const std::atomic<bool>* stop) {
    m_frames.clear();
    m_error.clear();
    if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || fps <= 0 || frames <= 0) {
        m_error = "bad picture size, rate or frame count";
        return false;
    }
    // Two encodes may start at once (kq_service encodes both codecs side by
    // side), and building two pipelines at the same moment can fail to find
    // an element while its plugin is being loaded by the other ("no element
    // appsrc"): set-up is one at a time.
    static std::mutex setUpLock;
    std::unique_lock<std::mutex> setUp(setUpLock);
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    // One thread feeds, collects and watches the bus in turn, so nothing can
    // wait on another part for good: the source takes a new picture only
    // while its queue holds fewer than a few (the raw pictures are never all
    // in memory at once), the sink holds a few encoded frames until they are
    // taken, and an error on the bus or a stall ends the encode.
    const uint64_t queueBytes = static_cast<uint64_t>(width) * height * 6;
    const std::string desc = "appsrc name=src format=time block=false max-bytes=" + std::to_string(queueBytes) + " ! " +
                             EncoderDescription(h265) + " ! appsink name=sink sync=false max-buffers=8";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &error);
    if (error) {
        m_error = error->message;
        g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        return false;
    }
    if (!pipeline) {
        m_error = "no pipeline";
        return false;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, fps, 1, nullptr);
    g_object_set(src, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstBus* bus = gst_element_get_bus(pipeline);
    setUp.unlock();
    std::vector<Frame> out;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        m_error = "the pipeline does not start";
    }
    std::vector<uint8_t> y, u, v;
    int pushed = 0;
    bool ended = false;
    auto lastProgress = std::chrono::steady_clock::now();
    while (m_error.empty()) {
        if (stop && stop->load()) {
            m_error = "stopped";
            break;
        }
        if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            m_error = ErrorText(m);
            gst_message_unref(m);
            break;
        }
        bool progressed = false;
        while (pushed < frames && gst_app_src_get_current_level_bytes(GST_APP_SRC(src)) < queueBytes) {
            const uint32_t ms = static_cast<uint32_t>(static_cast<uint64_t>(pushed) * 1000 / fps);
            GameMachine::GamePicture(ms, width, height, &y, &u, &v);
            GstBuffer* b = gst_buffer_new_allocate(nullptr, y.size() + u.size() + v.size(), nullptr);
            gst_buffer_fill(b, 0, y.data(), y.size());
            gst_buffer_fill(b, y.size(), u.data(), u.size());
            gst_buffer_fill(b, y.size() + u.size(), v.data(), v.size());
            GST_BUFFER_PTS(b) = gst_util_uint64_scale(pushed, GST_SECOND, fps);
            GST_BUFFER_DURATION(b) = gst_util_uint64_scale(1, GST_SECOND, fps);
            if (gst_app_src_push_buffer(GST_APP_SRC(src), b) != GST_FLOW_OK) {
                m_error = "the source takes no more pictures";
                break;
            }
            ++pushed;
            progressed = true;
        }
        if (!m_error.empty()) break;
        if (pushed == frames && !ended) {
            gst_app_src_end_of_stream(GST_APP_SRC(src));
            ended = true;
        }
        // A short wait, so that the stop flag and the bus are looked at often.
        if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_MSECOND)) {
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                Frame f;
                f.bytes.assign(map.data, map.data + map.size);
                f.key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
                out.push_back(std::move(f));
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            progressed = true;
        } else if (gst_app_sink_is_eos(GST_APP_SINK(sink))) {
            // Every encoded frame has been taken.
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (progressed) {
            lastProgress = now;
        } else if (now - lastProgress > m_stallDeadline) {
            m_error = "stalled: no picture taken and no frame given for " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_stallDeadline).count()) +
                      " s (" + std::to_string(pushed) + " pictures in, " + std::to_string(out.size()) + " frames out)";
        }
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (m_error.empty() && static_cast<int>(out.size()) != frames) {
        m_error = std::to_string(out.size()) + " frames out for " + std::to_string(frames) + " pictures";
    }
    if (m_error.empty() && !out.front().key) m_error = "the first frame is not a key frame";
    if (!m_error.empty()) return false;
    m_frames = std::move(out);
    m_h265 = h265;
    m_width = width;
    m_height = height;
    m_fps = fps;
    return true;
}

}  // namespace kqservice
