#include "EncodedLoop.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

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

bool EncodedLoop::Encode(bool h265, int width, int height, int fps, int frames) {
    m_frames.clear();
    if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || fps <= 0 || frames <= 0) return false;
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    // The source blocks at a few frames: the raw pictures are never all in
    // memory at once.
    const std::string desc = "appsrc name=src format=time block=true max-bytes=" +
                             std::to_string(static_cast<uint64_t>(width) * height * 6) + " ! " +
                             EncoderDescription(h265) + " ! appsink name=sink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &error);
    if (error) g_error_free(error);
    if (!pipeline) return false;
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, fps, 1, nullptr);
    g_object_set(src, "caps", caps, nullptr);
    gst_caps_unref(caps);
    bool ok = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    // The encoded frames are taken as they come, so the sink never holds
    // more than a few.
    std::vector<Frame> out;
    GThread* puller = nullptr;
    struct Pull {
        GstElement* sink;
        std::vector<Frame>* out;
    } pull{sink, &out};
    if (ok) {
        puller = g_thread_new(
            "encoded-loop",
            [](gpointer data) -> gpointer {
                auto* p = static_cast<Pull*>(data);
                while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(p->sink))) {
                    GstBuffer* buffer = gst_sample_get_buffer(sample);
                    GstMapInfo map;
                    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                        Frame f;
                        f.bytes.assign(map.data, map.data + map.size);
                        f.key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
                        p->out->push_back(std::move(f));
                        gst_buffer_unmap(buffer, &map);
                    }
                    gst_sample_unref(sample);
                }
                return nullptr;
            },
            &pull);
    }
    std::vector<uint8_t> y, u, v;
    for (int i = 0; ok && i < frames; ++i) {
        const uint32_t ms = static_cast<uint32_t>(static_cast<uint64_t>(i) * 1000 / fps);
        GameMachine::GamePicture(ms, width, height, &y, &u, &v);
        GstBuffer* b = gst_buffer_new_allocate(nullptr, y.size() + u.size() + v.size(), nullptr);
        gst_buffer_fill(b, 0, y.data(), y.size());
        gst_buffer_fill(b, y.size(), u.data(), u.size());
        gst_buffer_fill(b, y.size() + u.size(), v.data(), v.size());
        GST_BUFFER_PTS(b) = gst_util_uint64_scale(i, GST_SECOND, fps);
        GST_BUFFER_DURATION(b) = gst_util_uint64_scale(1, GST_SECOND, fps);
        ok = gst_app_src_push_buffer(GST_APP_SRC(src), b) == GST_FLOW_OK;
    }
    if (ok) gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus* bus = gst_element_get_bus(pipeline);
    if (ok) {
        GstMessage* m = gst_bus_timed_pop_filtered(bus, 300 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
        if (m) gst_message_unref(m);
    }
    gst_object_unref(bus);
    // Stopping the pipeline ends the puller's wait.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (puller) g_thread_join(puller);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    ok = ok && static_cast<int>(out.size()) == frames && !out.empty() && out.front().key;
    if (!ok) return false;
    m_frames = std::move(out);
    m_h265 = h265;
    m_width = width;
    m_height = height;
    m_fps = fps;
    return true;
}

}  // namespace kqservice
