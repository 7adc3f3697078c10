// A folder that the program or a test may set for one of the layer's stores
// (registry, mutex locks); until then, or after it is set to "", the store's
// own default folder is used. Safe to set and read from any thread.
#pragma once

#include <mutex>
#include <string>

namespace win {

class FolderSetting {
public:
    explicit FolderSetting(std::string (*defaultFolder)()) : defaultFolder_(defaultFolder) {}

    void Set(const std::string& folder) {
        std::lock_guard<std::mutex> lock(mutex_);
        folder_ = folder;
    }

    // The folder set, else the default one (worked out at each call, so a
    // changed environment is seen).
    std::string Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return folder_.empty() ? defaultFolder_() : folder_;
    }

private:
    std::string (*defaultFolder_)();
    mutable std::mutex mutex_;
    std::string folder_;
};

}  // namespace win
