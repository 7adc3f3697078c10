// The callback holder: what is delivered when, and the guarantee that a
// disabled holder has no delivery running.

#include "CallBackHolder.h"
#include "HostRecorder.h"
#include "ThreadGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::HostRecorder;
using testsupport::ThreadGate;

class RecordingWindow : public CGameMsgCallBack {
public:
    void OnMessage(int kind, void* data) override {
        kinds.push_back(kind);
        if (kind == 1) {
            auto* p = static_cast<T_MousePos*>(data);
            lastX = p->x;
            lastY = p->y;
        }
    }
    std::vector<int> kinds;
    int lastX = -1;
    int lastY = -1;
};

TEST(CallBackHolder, NothingIsDeliveredUntilEnabledWithACallback) {
    CCallBackHolder holder;
    HostRecorder rec;
    holder.OnStatusEvent(50000, "x", 100);  // disabled, no callback
    holder.SetEnable(true);
    holder.OnStatusEvent(50000, "x", 100);  // enabled, still no callback
    holder.SetEnable(false);
    holder.SetCallBack(HostRecorder::CallBack, &rec);
    holder.OnStatusEvent(50000, "x", 100);  // callback, disabled
    EXPECT_EQ(rec.Count(), 0u);

    holder.SetEnable(true);
    holder.OnStatusEvent(50012, "x", 100);
    holder.OnNetworkInfo("{}", 2);
    holder.OnData("abc", 3);
    auto events = rec.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, SDK_EVENT_STATUS);
    EXPECT_EQ(events[0].code, 50012);
    EXPECT_EQ(events[0].length, 100);
    EXPECT_EQ(events[1].type, SDK_EVENT_NETWORK_INFO);
    EXPECT_EQ(events[2].type, SDK_EVENT_DATA);
}

// A conditional status is asked for within its delivery: nothing when it
// says no; a disable that comes while it is being asked waits for the
// delivery, which goes to the callback of when it was asked, not to one set
// meanwhile.
TEST(CallBackHolder, ConditionalStatusIsDecidedWithinItsDelivery) {
    using namespace std::chrono_literals;
    CCallBackHolder holder;
    HostRecorder first;
    HostRecorder second;
    holder.SetCallBack(HostRecorder::CallBack, &first);
    holder.SetEnable(true);
    EXPECT_FALSE(holder.OnStatusEventIf(50000, "x", 100, [] { return false; }));
    EXPECT_EQ(first.Count(), 0u);

    ThreadGate asked;
    auto delivery = std::async(std::launch::async, [&] {
        return holder.OnStatusEventIf(50000, "x", 100, [&] {
            asked.Pass();
            return true;
        });
    });
    ASSERT_TRUE(asked.WaitReached());
    holder.SetCallBack(HostRecorder::CallBack, &second);
    auto disable = std::async(std::launch::async, [&] { holder.SetEnable(false); });
    EXPECT_EQ(disable.wait_for(50ms), std::future_status::timeout);
    asked.Open();
    EXPECT_TRUE(delivery.get());
    disable.get();
    EXPECT_EQ(first.Codes(), std::vector<int>{50000});
    EXPECT_EQ(second.Count(), 0u);
    EXPECT_FALSE(holder.OnStatusEventIf(50000, "x", 100, [] { return true; }));  // disabled
}

TEST(CallBackHolder, RecordsCarryTheirFieldsAndTheUserPointer) {
    CCallBackHolder holder;
    struct Seen {
        void* user = nullptr;
        const void* data = nullptr;
        int length = 0;
    } seen;
    holder.SetCallBack(
        [](int type, void* data, void* user) {
            auto* s = static_cast<Seen*>(user);
            s->user = user;
            auto* rec = static_cast<SdkDataBuffer*>(data);
            s->data = rec->data;
            s->length = rec->length;
        },
        &seen);
    holder.SetEnable(true);
    const char url[] = {'h', 't', 't', 'p'};  // not NUL-terminated
    holder.OnData(url, 4);
    EXPECT_EQ(seen.user, &seen);
    EXPECT_EQ(seen.data, url);
    EXPECT_EQ(seen.length, 4);
}

TEST(CallBackHolder, WindowKindsGoToTheWindowWhileEnabled) {
    CCallBackHolder holder;
    RecordingWindow window;
    holder.SetEnable(true);
    holder.OnMousePos(1, 2);  // no window yet
    holder.SetWindow(&window);
    T_VideoFrame frame{};
    holder.OnVideoFrame(frame);
    holder.OnMousePos(100, 5000);
    holder.OnCursorImage(2, 1, 1, nullptr, 0);
    holder.OnGamePadRumble(0, 0, 0, 10, 20);
    holder.SetEnable(false);
    holder.OnMousePos(7, 7);
    EXPECT_EQ(window.kinds, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(window.lastX, 100);
    EXPECT_EQ(window.lastY, 5000);
}

// Disabling waits for a delivery running on another thread, and nothing is
// delivered after it returned.
TEST(CallBackHolder, DisableWaitsForARunningCallback) {
    ThreadGate gate;
    CCallBackHolder holder;
    holder.SetCallBack([](int, void*, void* user) { static_cast<ThreadGate*>(user)->Pass(); }, &gate);
    holder.SetEnable(true);

    std::thread raiser([&] { holder.OnStatusEvent(50006, "x", 100); });
    ASSERT_TRUE(gate.WaitReached());

    auto disabled = std::async(std::launch::async, [&] { holder.SetEnable(false); });
    // The callback is still inside: disabling cannot have finished.
    EXPECT_EQ(disabled.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.Open();
    disabled.get();
    raiser.join();

    holder.OnStatusEvent(50012, "x", 100);
    EXPECT_EQ(gate.Passes(), 1);
}

// A callback that disables its own holder (for example by stopping the game)
// does not wait for itself.
TEST(CallBackHolder, CallbackMayDisableItsOwnHolder) {
    CCallBackHolder holder;
    holder.SetCallBack([](int, void*, void* user) { static_cast<CCallBackHolder*>(user)->SetEnable(false); },
                       &holder);
    holder.SetEnable(true);
    holder.OnStatusEvent(50000, "x", 100);
    EXPECT_FALSE(holder.IsEnabled());
}

}  // namespace

namespace {

// Work asked for from inside a callback, here a nested one (the outer
// holder's callback makes the inner holder deliver), runs on that thread once
// the outermost delivery has returned and no longer touches its holder: the
// work may delete the holder whose callback asked for it. Asked for outside
// any delivery, it runs at once.
TEST(CallBackHolder, WorkAfterDeliveriesRunsOnceTheOutermostHasReturned) {
    struct Nest {
        std::unique_ptr<CCallBackHolder> outer = std::make_unique<CCallBackHolder>();
        CCallBackHolder inner;
        std::vector<std::string> steps;
    } nest;
    nest.outer->SetCallBack(
        [](int, void*, void* user) {
            auto* n = static_cast<Nest*>(user);
            n->inner.OnStatusEvent(50000, "x", 1);
            n->steps.push_back("outer returns");
        },
        &nest);
    nest.inner.SetCallBack(
        [](int, void*, void* user) {
            auto* n = static_cast<Nest*>(user);
            CCallBackHolder::AfterDeliveries([n] {
                n->steps.push_back("work");
                n->outer.reset();
            });
            n->steps.push_back("inner returns");
        },
        &nest);
    nest.outer->SetEnable(true);
    nest.inner.SetEnable(true);
    nest.outer->OnStatusEvent(50012, "x", 1);
    EXPECT_EQ(nest.steps, (std::vector<std::string>{"inner returns", "outer returns", "work"}));
    EXPECT_EQ(nest.outer, nullptr);
    EXPECT_FALSE(CCallBackHolder::DeliveringOnThisThread());
    CCallBackHolder::AfterDeliveries([&] { nest.steps.push_back("at once"); });
    EXPECT_EQ(nest.steps.back(), "at once");

    // A run of deliveries (one status raised to two hosts) counts as one:
    // work asked in the first host's callback waits for the second's too.
    nest.steps.clear();
    {
        CCallBackHolder::DeliveryRun run;
        EXPECT_TRUE(CCallBackHolder::DeliveringOnThisThread());
        nest.inner.OnStatusEvent(50060, "x", 1);
        nest.steps.push_back("second host");
    }
    EXPECT_EQ(nest.steps, (std::vector<std::string>{"inner returns", "second host", "work"}));
    EXPECT_FALSE(CCallBackHolder::DeliveringOnThisThread());
}

}  // namespace
