// Records a streaming link's callback events for the link tests (both
// transports). Header only; one Recorder is current at a time.
//
// Threads: Callback runs on the links' threads; the waits and copies on the
// test's. Every member locks `mu`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Wait.h"
#include "streamlink.h"

using Bytes = std::vector<uint8_t>;

struct Event {
  EmCallbackEvent type;
  std::string key;
  int64_t size = 0;
  int extra = 0;
  std::string text;  // events 0, 2, 7
  Bytes bytes;       // event 4: the message; event 8: y, then u (and v)
  int width = 0, height = 0, timestamp = 0, format = -1;
  bool vNull = false;
};

// Records every callback; tests look at the record.
class Recorder {
 public:
  static inline Recorder* current = nullptr;

  static int Callback(EmCallbackEvent type, void* data, int64_t size, int extra) {
    Recorder* r = current;
    if (!r) return 0;
    auto* head = static_cast<RtcEventHead*>(data);
    Event e;
    e.type = type;
    e.key = head->key;
    e.size = size;
    e.extra = extra;
    switch (type) {
      case emCallbackEvent_LocalOffer:
      case emCallbackEvent_LocalCandidate:
        e.text = static_cast<RtcSdpEvent*>(head)->sdp;
        break;
      case emCallbackEvent_Statistics:
        e.text = static_cast<RtcStatsEvent*>(head)->text;
        break;
      case emCallbackEvent_DataChannel: {
        const uint8_t* p = static_cast<RtcDataEvent*>(head)->data;
        e.bytes.assign(p, p + size);
        break;
      }
      case emCallbackEvent_VideoFrame: {
        auto* f = static_cast<RtcVideoFrameEvent*>(head);
        e.width = f->width;
        e.height = f->height;
        e.timestamp = f->timestamp;
        e.format = f->format;
        e.vNull = f->v == nullptr;
        size_t luma = static_cast<size_t>(f->width) * f->height;
        e.bytes.assign(f->y, f->y + luma);
        if (f->format == kRtcFormatNV12) {
          e.bytes.insert(e.bytes.end(), f->u, f->u + luma / 2);
        } else {
          e.bytes.insert(e.bytes.end(), f->u, f->u + luma / 4);
          e.bytes.insert(e.bytes.end(), f->v, f->v + luma / 4);
        }
        break;
      }
      default:
        break;
    }
    if (type == emCallbackEvent_VideoFrame && r->frameHook) r->frameHook(*static_cast<RtcVideoFrameEvent*>(head));
    // After the record's copy: the hook may take the message's buffer.
    if (type == emCallbackEvent_DataChannel && r->dataHook) r->dataHook(*static_cast<RtcDataEvent*>(head));
    if (r->hook) r->hook(e);
    {
      std::lock_guard<std::mutex> lock(r->mu);
      r->events.push_back(std::move(e));
    }
    r->cv.notify_all();
    return 0;
  }

  // Waits until some recorded event satisfies `pred`; returns a copy of it.
  bool WaitFor(const std::function<bool(const Event&)>& pred, Event* out = nullptr) {
    std::unique_lock<std::mutex> lock(mu);
    return testsupport::WaitUntil(cv, lock, [&] {
      for (const Event& e : events)
        if (pred(e)) {
          if (out) *out = e;
          return true;
        }
      return false;
    });
  }

  std::vector<Event> Of(EmCallbackEvent type, const std::string& key) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.type == type && e.key == key) out.push_back(e);
    return out;
  }

  size_t Count(EmCallbackEvent type, const std::string& key) { return Of(type, key).size(); }

  // Forgets what was recorded (a key's next link then starts afresh).
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    events.clear();
  }

  // Waits until `n` events of the type and key have been recorded.
  bool WaitCount(EmCallbackEvent type, const std::string& key, size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return testsupport::WaitUntil(cv, lock, [&] {
      size_t c = 0;
      for (const Event& e : events) c += e.type == type && e.key == key;
      return c >= n;
    });
  }

  std::function<void(const Event&)> hook;  // runs on the link's thread
  // Sees each frame's record as raised (the link's thread).
  std::function<void(const RtcVideoFrameEvent&)> frameHook;
  // Sees each data-channel message's record as raised (the link's thread).
  std::function<void(RtcDataEvent&)> dataHook;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> events;
};

inline std::function<bool(const Event&)> Is(EmCallbackEvent type, const std::string& key, int64_t size = -1) {
  return [=](const Event& e) { return e.type == type && e.key == key && (size < 0 || e.size == size); };
}

