#include "CallBackHolder.h"

#include <memory>
#include <vector>

namespace {
using DeliveryMark = CCallBackHolder::DeliveryMark;
// The deliveries running on this thread (the innermost, linked to the ones
// it runs inside), so that a callback that disables its own holder does not
// wait for itself. What runs once the outermost delivery of this thread has
// returned (CCallBackHolder::AfterDeliveries), made when first asked for.
// Both are plain pointers, which the C library does not end with the
// thread: a host that calls exit() inside a callback has the exit's handlers
// (its own, the static objects' destructors) run on this thread after the
// thread's thread-local objects were ended, still inside the delivery, and a
// destroy there asks about this thread's deliveries. The marks live in the
// frames of deliveries that never return then; what waits for them is never
// run (see AfterDeliveries).
thread_local const DeliveryMark* t_delivering = nullptr;
thread_local std::vector<std::function<void()>>* t_afterDeliveries = nullptr;

int OwnDeliveries(const CCallBackHolder* holder) {
    int n = 0;
    for (const DeliveryMark* m = t_delivering; m != nullptr; m = m->outer) {
        if (m->holder == holder) ++n;
    }
    return n;
}

// After the outermost delivery or run of this thread has returned: runs
// what waits for it.
void RunAfterDeliveries() {
    if (t_delivering != nullptr || t_afterDeliveries == nullptr) return;
    std::unique_ptr<std::vector<std::function<void()>>> work(t_afterDeliveries);
    t_afterDeliveries = nullptr;
    for (std::function<void()>& w : *work) w();
}
}  // namespace

// One delivery: counted before the enabled flag is read, so that a disabling
// thread either sees it in flight or it sees the holder disabled.
class CCallBackHolder::Delivery {
public:
    explicit Delivery(CCallBackHolder& h) : m_h(h), m_mark{&h, t_delivering} {
        m_h.m_inFlight.fetch_add(1);
        t_delivering = &m_mark;
        m_active = m_h.m_enabled.load();
    }
    ~Delivery() {
        t_delivering = m_mark.outer;
        {
            // Decrement under the lock: once a disabling thread has seen the
            // count drop, this thread no longer touches the holder.
            std::lock_guard<std::mutex> lock(m_h.m_mutex);
            m_h.m_inFlight.fetch_sub(1);
            m_h.m_idle.notify_all();
        }
        RunAfterDeliveries();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    bool Active() const { return m_active; }

private:
    CCallBackHolder& m_h;
    const DeliveryMark m_mark;
    bool m_active = false;
};

CCallBackHolder::DeliveryRun::DeliveryRun() : m_mark{nullptr, t_delivering} { t_delivering = &m_mark; }

CCallBackHolder::DeliveryRun::~DeliveryRun() {
    t_delivering = m_mark.outer;
    RunAfterDeliveries();
}

bool CCallBackHolder::DeliveringOnThisThread() { return t_delivering != nullptr; }

void CCallBackHolder::AfterDeliveries(std::function<void()> work) {
    if (t_delivering == nullptr) {
        work();
        return;
    }
    if (t_afterDeliveries == nullptr) t_afterDeliveries = new std::vector<std::function<void()>>();
    t_afterDeliveries->push_back(std::move(work));
}

CCallBackHolder::~CCallBackHolder() { SetEnable(false); }

void CCallBackHolder::SetCallBack(SdkEventCallBack callback, void* user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = callback;
    m_user = user;
}

void CCallBackHolder::SetWindow(CGameMsgCallBack* window) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_window = window;
}

void CCallBackHolder::ForgetWindow(CGameMsgCallBack* window) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_window == window) m_window = nullptr;
}

void CCallBackHolder::SetEnable(bool enable) {
    m_enabled.store(enable);
    if (enable) return;
    const int own = OwnDeliveries(this);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [&] { return m_inFlight.load() <= own; });
}

bool CCallBackHolder::DeliverToHost(int type, void* record, const std::function<bool()>* due) {
    Delivery d(*this);
    if (!d.Active()) return false;
    SdkEventCallBack callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_callback;
        user = m_user;
    }
    if (due != nullptr && !(*due)()) return false;
    if (callback != nullptr) callback(type, record, user);
    return true;
}

template <typename Call>
void CCallBackHolder::CallWindow(Call call) {
    Delivery d(*this);
    if (!d.Active()) return;
    CGameMsgCallBack* window;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        window = m_window;
    }
    if (window != nullptr) call(window);
}

void CCallBackHolder::DeliverToWindow(int kind, void* record) {
    CallWindow([&](CGameMsgCallBack* window) { window->OnMessage(kind, record); });
}

void CCallBackHolder::OnStatusEvent(int code, const char* text, int length) {
    SdkStatusEvent record{code, text, length};
    DeliverToHost(SDK_EVENT_STATUS, &record);
}

bool CCallBackHolder::OnStatusEventIf(int code, const char* text, int length, const std::function<bool()>& due) {
    SdkStatusEvent record{code, text, length};
    return DeliverToHost(SDK_EVENT_STATUS, &record, &due);
}

void CCallBackHolder::OnNetworkInfo(const char* json, int length) {
    SdkNetworkInfo record{json, length};
    DeliverToHost(SDK_EVENT_NETWORK_INFO, &record);
}

void CCallBackHolder::OnData(const void* data, int length) {
    SdkDataBuffer record{data, length};
    DeliverToHost(SDK_EVENT_DATA, &record);
}

void CCallBackHolder::OnVideoFrame(const T_VideoFrame& frame, const std::shared_ptr<const void>& planes) {
    CallWindow([&](CGameMsgCallBack* window) { window->OnVideoFrame(frame, planes); });
}

void CCallBackHolder::OnMousePos(uint16_t x, uint16_t y) {
    T_MousePos record{x, y};
    DeliverToWindow(1, &record);
}

void CCallBackHolder::OnCursorImage(uint8_t type, uint8_t hotX, uint8_t hotY, const uint8_t* data, int32_t length) {
    T_MouseStyle record{type, hotX, hotY, data, length};
    DeliverToWindow(2, &record);
}

void CCallBackHolder::OnGamePadRumble(uint8_t index, uint16_t left, uint16_t right, uint16_t low, uint16_t high) {
    T_GamePadMotor record{index, left, right, low, high};
    DeliverToWindow(3, &record);
}
