// The streaming library's operations: a registry of links by key.
#include "streamlink.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "gstlink.h"
#include "rtclink.h"
#include "rtcsignal.h"
#include "tracery.h"
#include "webrtclink.h"

namespace {

using streamlink::Link;
using streamlink::RtcLink;
using streamlink::WebRtcLink;

// Process-wide settings that the SetRtc functions store and StartRtc copies into the link it
// makes, so a change reaches links started later, not running ones. Being atomic, they need no
// lock.
std::atomic<int> g_statsIntervalMs{1000};
std::atomic<int> g_statsAnswerDelayMs{0};
std::atomic<int> g_transport{kRtcTransportWebRtc};
std::atomic<int> g_watchdogMs{5000};
std::atomic<int> g_stopAnswerMs{2000};
// For these three, 0 means not set: StartRtc then leaves the default of WebRtcLinkOptions in
// place.
std::atomic<size_t> g_sendHighMark{0};
std::atomic<size_t> g_sendLowMark{0};
std::atomic<size_t> g_sendBacklog{0};

struct IceAddresses {
  std::mutex mu;
  std::vector<std::string> list;
};

IceAddresses& Ice() {
  // Never deleted, so it stays usable while the process is ending, whatever the order in which
  // statics are destroyed.
  static IceAddresses* ice = new IceAddresses;
  return *ice;
}

// The addresses a WebRTC link gathers on: those set through
// SetRtcIceAddresses, else those of KQ_RTC_ICE_ADDRESSES (read at every start,
// so a test may change it), else every interface. A setting that cannot be
// read keeps ICE on loopback rather than opening every interface.
std::vector<std::string> IceAddressesForLink(const std::string& key) {
  {
    IceAddresses& ice = Ice();
    std::lock_guard<std::mutex> lock(ice.mu);
    // The copy is made while the lock is still held, so a concurrent SetRtcIceAddresses cannot
    // change the list halfway.
    if (!ice.list.empty()) return ice.list;
  }
  const char* setting = std::getenv("KQ_RTC_ICE_ADDRESSES");
  if (!setting) return {};
  std::vector<std::string> list;
  if (!streamlink::rtcsignal::ParseIceAddresses(setting, &list)) {
    LOG_WARNING("streamlink [%s]: KQ_RTC_ICE_ADDRESSES not readable; ICE on 127.0.0.1 only", key.c_str());
    return {"127.0.0.1"};
  }
  return list;
}

// Links by key, and links asked to stop from their own thread that still have
// to be joined. Never deleted: a link's thread may still be ending at exit.
struct LinkRegistry {
  // Guards both containers. Start, Stop and Join are called after it is released: a link's thread
  // may be in a callback that needs this lock through Find, and joining that thread while holding
  // it would deadlock.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Link>> links;
  std::vector<std::shared_ptr<Link>> ending;
};

LinkRegistry& Registry() {
  static LinkRegistry* registry = new LinkRegistry;
  return *registry;
}

// Hands out a share of the link, so the object stays alive for the caller even if StopRtc removes
// it from the map meanwhile.
std::shared_ptr<Link> Find(const std::string& key) {
  LinkRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.links.find(key);
  return it == r.links.end() ? nullptr : it->second;
}

// Joins the links that were stopped from their own thread (not the caller's own).
void ReapEnding() {
  std::vector<std::shared_ptr<Link>> done;
  {
    LinkRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mu);
    // Moves links whose own thread is the caller to the front, where they stay, since a thread
    // cannot join itself. With A and B ending and the call made on A's thread, A is kept and B is
    // joined below.
    auto keep = std::partition(r.ending.begin(), r.ending.end(),
                               [](const std::shared_ptr<Link>& l) { return l->OnOwnThread(); });
    // Moved out before the erase, so the links are joined once the lock is gone.
    done.assign(std::make_move_iterator(keep), std::make_move_iterator(r.ending.end()));
    r.ending.erase(keep, r.ending.end());
  }
  for (auto& l : done) l->Join();
}

// Ends a link outside the registry's lock.
void EndLink(std::shared_ptr<Link> link) {
  if (!link) return;
  // False means the link could not be joined here because this is its own thread. It is parked in
  // `ending`, and a later StartRtc or StopRtc joins it through ReapEnding.
  if (!link->Stop()) {
    LinkRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.ending.push_back(std::move(link));
  }
}

}  // namespace

int InitStreamlink(RtcCallBackFunc callback, const std::string& config) {
  streamlink::SetLinkCallback(callback);
  LOG_INFO("streamlink: initialised");
  return 0;
}

int PrepareRtc() {
  if (g_transport.load() != kRtcTransportWebRtc) return 0;
  return streamlink::gstlink::EnsureGst() ? 0 : -1;
}

bool RtcPrepared() { return streamlink::gstlink::GstReady(); }

void StopPrepareRtc() { streamlink::gstlink::StopGstSetUp(); }

// Builds the new link, puts it in the registry, ends the earlier link of the key and only then
// starts the new one. Earlier links still waiting to be joined are reaped first.
int StartRtc(bool bUseH265, bool bAudio, bool bVideo, const std::string& key, const std::string& stunUrl,
             const std::string& localIp, const std::string& publicIp, char logLevel, uint8_t fps,
             int minBitrateKbps, int maxBitrateKbps, int height, int width,
             const std::vector<RtcTurnInfoMsg*>& turnServers, bool relayOnly) {
  if (key.empty()) return -1;
  ReapEnding();
  std::shared_ptr<Link> link;
  if (g_transport.load() == kRtcTransportWebRtc) {
    streamlink::WebRtcLinkOptions o;
    o.h265 = bUseH265;
    o.audio = bAudio;
    o.video = bVideo;
    o.stunUrl = stunUrl;
    o.relayOnly = relayOnly;
    o.statsIntervalMs = std::max(10, g_statsIntervalMs.load());
    o.statsAnswerDelayMs = std::max(0, g_statsAnswerDelayMs.load());
    o.watchdogMs = std::max(10, g_watchdogMs.load());
    o.stopAnswerMs = std::max(10, g_stopAnswerMs.load());
    if (g_sendHighMark.load() != 0) o.sendHighMark = g_sendHighMark.load();
    if (g_sendLowMark.load() != 0) o.sendLowMark = g_sendLowMark.load();
    if (g_sendBacklog.load() != 0) o.sendBacklog = g_sendBacklog.load();
    o.iceAddresses = IceAddressesForLink(key);
    // A server that cannot be used, or a null entry, is skipped with a warning; the link still
    // starts with the others.
    for (const RtcTurnInfoMsg* turn : turnServers) {
      std::string uri;
      if (turn && streamlink::rtcsignal::BuildTurnUri(turn->url, turn->user, turn->password, &uri)) {
        o.turnUris.push_back(std::move(uri));
      } else {
        // The URL alone: the user and password are never written out.
        LOG_WARNING("streamlink [%s]: TURN server not usable: %s", key.c_str(), turn ? turn->url.c_str() : "");
      }
    }
    link = std::make_shared<WebRtcLink>(key, std::move(o));
  } else {
    link = std::make_shared<RtcLink>(key, std::max(10, g_statsIntervalMs.load()), g_sendBacklog.load());
  }
  std::shared_ptr<Link> previous;
  {
    LinkRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.links.find(key);
    // Look-up and replacement share one lock, so the key is never without a link during a restart.
    // Calls arriving from here on find the new link, even before it has started.
    if (it != r.links.end()) previous = it->second;
    r.links[key] = link;
  }
  if (previous) {
    LOG_INFO("streamlink [%s]: restarted, the earlier link ends", key.c_str());
    // Must come before Start below: the old link's thread is joined first, so its events do not
    // mix with those of the new link. The exception is a restart from the old link's own callback,
    // where it is parked instead.
    EndLink(std::move(previous));
  }
  LOG_INFO("streamlink [%s]: start (%s, h265 %d, %dx%d, %d fps, %zu turn servers)", key.c_str(),
           g_transport.load() == kRtcTransportWebRtc ? "webrtc" : "raw", bUseH265 ? 1 : 0, width, height,
           static_cast<int>(fps), turnServers.size());
  link->Start();
  return 0;
}

// Takes the link out of the map before ending it, so of two concurrent calls one ends the link and
// the other gets -1.
int StopRtc(const std::string& key) {
  std::shared_ptr<Link> link;
  {
    LinkRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.links.find(key);
    if (it != r.links.end()) {
      link = std::move(it->second);
      r.links.erase(it);
    }
  }
  // Runs even when the key is unknown, so that links parked earlier are still joined.
  ReapEnding();
  if (!link) return -1;
  EndLink(std::move(link));
  return 0;
}

int SetRtcSdp(const std::string& key, const std::string& candidate) {
  auto link = Find(key);
  if (!link) return -1;
  int rc = link->AddCandidate(candidate);
  if (rc != 0) LOG_WARNING("streamlink [%s]: remote candidate refused", key.c_str());
  return rc;
}

int SetRtcAnswer(const std::string& key, const std::string& answer) {
  auto link = Find(key);
  if (!link) return -1;
  return link->SetAnswer(answer);
}

int InjectRtcData(const std::string& key, const void* data, int size) {
  auto link = Find(key);
  if (!link) return -1;
  return link->Send(data, size);
}

int InjectRtcDataWaiting(const std::string& key, const void* data, int size, int timeoutMs) {
  auto link = Find(key);
  if (!link) return -1;
  // A negative timeout counts as 0. The wait is handed on as a deadline on the steady clock, which
  // changes to the system time do not move.
  return link->SendWaiting(data, size,
                           std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs)));
}

int HoldRtcData(const std::string& key) {
  auto link = Find(key);
  if (!link) return -1;
  link->HoldData();
  return 0;
}

int ReleaseRtcData(const std::string& key) {
  auto link = Find(key);
  if (!link) return -1;
  link->ReleaseData();
  return 0;
}

int HoldRtcData(const std::string& key, uint64_t* number) {
  auto link = Find(key);
  // A null `number` is refused before the hold is taken; otherwise the caller would have a hold
  // without the number needed to release it.
  if (!link || !number) return -1;
  link->HoldData();
  *number = link->Number();
  return 0;
}

int ReleaseRtcData(const std::string& key, uint64_t number) {
  auto link = Find(key);
  // After a restart Find returns the key's new link, whose number differs, so a late release stops
  // here and does not undo a hold taken on that link.
  if (!link || link->Number() != number) return -1;
  link->ReleaseData();
  return 0;
}

int EnableAudioPlay(const std::string& key, bool enable) {
  auto link = Find(key);
  if (!link) return -1;
  return link->EnableAudio(enable);
}

void SetRtcStatsInterval(int milliseconds) { g_statsIntervalMs.store(std::max(10, milliseconds)); }

void SetRtcStatsAnswerDelay(int milliseconds) { g_statsAnswerDelayMs.store(std::max(0, milliseconds)); }

void SetRtcTransport(int transport) {
  // Values other than kRtcTransportWebRtc select the raw transport, so g_transport holds one of
  // the two known values.
  g_transport.store(transport == kRtcTransportWebRtc ? kRtcTransportWebRtc : kRtcTransportRaw);
}

int RtcTransport() { return g_transport.load(); }

void SetRtcIceAddresses(const std::vector<std::string>& addresses) {
  IceAddresses& ice = Ice();
  std::lock_guard<std::mutex> lock(ice.mu);
  // Replaces the whole list. An empty vector drops the earlier choice, and IceAddressesForLink
  // then turns to the environment variable again.
  ice.list = addresses;
}

void SetRtcWatchdog(int milliseconds) { g_watchdogMs.store(std::max(10, milliseconds)); }

void SetRtcStopAnswerWait(int milliseconds) { g_stopAnswerMs.store(std::max(10, milliseconds)); }

long long RtcAudioBuffers(const std::string& key) {
  auto link = Find(key);
  return link ? link->AudioBuffers() : -1;
}

bool RtcSendPacingOf(const std::string& key, RtcSendPacing* out) {
  auto link = Find(key);
  // Short-circuits, so an unknown key or a null `out` gives false before the link is asked.
  return link && out && link->SendPacing(out);
}

void SetRtcSendBacklog(size_t bytes) { g_sendBacklog.store(bytes); }

void SetRtcSendMarks(size_t highBytes, size_t lowBytes) {
  g_sendHighMark.store(highBytes);
  g_sendLowMark.store(lowBytes);
}
