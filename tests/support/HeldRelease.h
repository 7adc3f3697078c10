// A release that a held reply waits for: kept by a call, or at the latest
// when the holder goes, so a test that ends early never leaves a server
// thread waiting on it. Header only.
#pragma once

#include <future>

namespace testsupport {

class HeldRelease {
public:
    HeldRelease() = default;
    HeldRelease(const HeldRelease&) = delete;
    HeldRelease& operator=(const HeldRelease&) = delete;
    ~HeldRelease() { release(); }

    // What a held reply waits for.
    std::shared_future<void> future() const { return future_; }
    // Lets the reply go (once; later calls do nothing).
    void release() {
        if (done_) return;
        done_ = true;
        promise_.set_value();
    }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
    bool done_ = false;
};

}  // namespace testsupport
