// The local service's cloud-save store on a BackendServer: a small in-memory
// list of save groups and their saves, changed by the in-game cloud-save
// requests so that the next list shows what an action did.
//  - "/archive/v2.0/saveVerListV2": status 200, "data" the groups
//    (ListReply);
//  - "/kqapi/manualSave": a new manual save in the group in use, status 200
//    with data "save_config" (SaveConfig of the form's "sc_id" and the new
//    save's version);
//  - "/kqapi/reloadArchive": the save whose version is "save_time" and its
//    group become the ones in use;
//  - "/kqapi/setGamesConfig": the group named "source" becomes the default;
//  - "/archive/v2.0/del": removes the save, or the group, with "version";
//  - "/archive/v2.0/remark": renames the save with "version" to "name";
//  - "/archive/v2.0/share": offers the save with "version" for sale
//    ("name", "desc", "price"), its offer id "sale-<n>";
//  - "/archive/del": withdraws the offer whose id is "archive_id".
// An action on a version or id that is not stored answers 404 "not found".
// Requests without "user_token" get 401; SetFailure(path, status, msg) makes
// one path answer that status and msg until status 0 ends it.
//
// Thread-safe: the handlers run on the back end's threads; the store and the
// script are guarded by one mutex.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kqservice {

class BackendServer;

class CloudSaves {
public:
    struct Save {
        std::string version;
        std::string name;
        std::string date;
        std::string filesize = "1024";
        std::string filemtime = "1700000000";
        bool used = false;
        std::string saleId;  // empty: not offered
        std::string saleName, saleDesc, salePrice;
    };
    struct Group {
        std::string name;
        std::string groupKey;
        std::string version;
        int type = 1;  // 1 the user's, 0 bought, 2 trial
        bool isDefault = false;
        bool used = false;
        std::vector<Save> autoList;
        std::vector<Save> foreverList;
    };

    // One group "默认存档" (in use, default) with one automatic save "auto-1".
    CloudSaves();

    void Install(BackendServer& backend);

    void SetGroups(std::vector<Group> groups);
    std::vector<Group> Groups() const;
    // The save stored under `version` as it is now (a copy), or none.
    std::optional<Save> StoredSave(const std::string& version) const;
    void SetFailure(const std::string& path, int status, const std::string& msg);

    // --- wire pieces (no I/O) ---
    static std::string ListReply(const std::vector<Group>& groups);
    static std::string SaveConfig(const std::string& scId, const std::string& version);

private:
    bool Failure(const std::string& path, int& status, std::string& msg) const;
    const Save* FindSave(const std::string& version) const;
    Save* FindSave(const std::string& version) {
        return const_cast<Save*>(static_cast<const CloudSaves*>(this)->FindSave(version));
    }

    mutable std::mutex m_mutex;
    std::map<std::string, std::pair<int, std::string>> m_failures;
    std::vector<Group> m_groups;
    int m_next = 1;
};

}  // namespace kqservice
