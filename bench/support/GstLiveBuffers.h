// The GStreamer buffers alive in the process, as GStreamer's leaks tracer
// sees them, for the long-running benchmarks.
//
// Run a benchmark with
//   GST_TRACERS='leaks(filters="GstBuffer,GstMemory,GstBufferList")' GST_DEBUG=GST_TRACER:7 GST_DEBUG_FILE=<file>
// and each report prints how many buffers, memories and buffer lists are
// alive, with the bytes they hold, and the buffers by size class (with
// GST_TRACERS=leaks and no filter, every GStreamer object type is counted).
// Without the tracer every call does nothing.
//
// The counts come from the tracer's "log-live-objects" records, read as they
// are logged. The tracer's "get-live-objects" list is not used: it takes a
// reference on every object, among them objects in their last unref on
// another thread (a crash). Its activity tracking is not used either: it
// keeps a record of every object made, and grows by tens of MB a minute.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace bench {

class GstLiveBuffers {
public:
    ~GstLiveBuffers() {
        if (m_logging) gst_debug_remove_log_function_by_data(this);
        if (m_tracer) gst_object_unref(m_tracer);
    }

    // Prints one line of counts (nothing while GStreamer or the tracer is not
    // there).
    void Report(const char* when) {
        if (!Ready()) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_counts.clear();
            m_bufferBytes = 0;
            m_sizes.clear();
            m_reading = true;
        }
        // Logged synchronously, on this thread.
        g_signal_emit_by_name(m_tracer, "log-live-objects");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reading = false;
        std::printf("gst live %-7s", when);
        for (const char* type : {"GstBuffer", "GstMemory", "GstBufferList"}) {
            std::printf(" %s %5d", type, m_counts[type]);
        }
        // Other types, when the tracer's filters let them in.
        for (const auto& c : m_counts) {
            if (c.first != "GstBuffer" && c.first != "GstMemory" && c.first != "GstBufferList") {
                std::printf(" %s %d", c.first.c_str(), c.second);
            }
        }
        std::printf("  (buffers hold %.1f KB; by size:", static_cast<double>(m_bufferBytes) / 1024.0);
        for (const auto& s : m_sizes) std::printf(" <%zu: %d", s.first, s.second);
        std::printf(")\n");
        std::fflush(stdout);
    }

private:
    bool Ready() {
        if (m_tracer) return true;
        if (!gst_is_initialized()) return false;
        GList* list = gst_tracing_get_active_tracers();
        for (GList* l = list; l; l = l->next) {
            if (!m_tracer && std::strcmp(G_OBJECT_TYPE_NAME(l->data), "GstLeaksTracer") == 0) {
                m_tracer = GST_TRACER(gst_object_ref(l->data));
            }
        }
        g_list_free_full(list, gst_object_unref);
        if (m_tracer && !m_logging) {
            gst_debug_add_log_function(&GstLiveBuffers::OnLog, this, nullptr);
            m_logging = true;
        }
        return m_tracer != nullptr;
    }

    static void OnLog(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                      GstDebugMessage* message, gpointer data) {
        if (std::strcmp(gst_debug_category_get_name(category), "GST_TRACER") != 0) return;
        auto* self = static_cast<GstLiveBuffers*>(data);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (!self->m_reading) return;
        const gchar* text = gst_debug_message_get(message);
        if (!text || std::strncmp(text, "object-alive", 12) != 0) return;
        const char* type = std::strstr(text, "type-name=(string)");
        if (!type) return;
        type += std::strlen("type-name=(string)");
        const std::string name(type, std::strcspn(type, ", ;"));
        self->m_counts[name]++;
        if (name != "GstBuffer") return;
        // The buffer's description: "... size N, ...".
        const char* size = std::strstr(text, " size ");
        if (!size) return;
        const size_t bytes = std::strtoull(size + 6, nullptr, 10);
        self->m_bufferBytes += bytes;
        size_t bound = 256;
        while (bound <= bytes && bound < (size_t{1} << 30)) bound *= 4;
        self->m_sizes[bound]++;
    }

    GstTracer* m_tracer = nullptr;
    bool m_logging = false;
    std::mutex m_mutex;
    bool m_reading = false;
    std::map<std::string, int> m_counts;
    std::map<size_t, int> m_sizes;
    uint64_t m_bufferBytes = 0;
};

}  // namespace bench
