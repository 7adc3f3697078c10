/*
 * Keeps save groups in memory and lets form requests list and change them, so that a later list
 * reflects earlier actions. Install wraps each handler in one guard that checks the user token,
 * then a scripted failure, and then runs the handler with the mutex held. The handlers therefore
 * work directly on the groups and must not call the public methods, which take the same mutex.
 * Saves are found by their version; new saves and new sale offers draw their numbers from one
 * counter.
 */
#include "CloudSaves.h"

#include <json/json.h>

#include <functional>

#include "BackendServer.h"
#include "CompactJson.h"
#include "PortalSite.h"

namespace kqservice {

namespace {

Json::Value SaveValue(const CloudSaves::Save& s) {
    Json::Value v(Json::objectValue);
    v["version"] = s.version;
    v["filesize"] = s.filesize;
    v["filemtime"] = s.filemtime;
    v["date"] = s.date;
    v["name"] = s.name;
    // The flags follow from saleId and used. An unused save with saleId "sale-1" gives is_sale 1,
    // show_delete_button 1 and show_consignment_button 2; a used one that is not offered gives 0,
    // 0 and 1.
    v["is_sale"] = s.saleId.empty() ? 0 : 1;
    v["is_used"] = s.used ? 1 : 0;
    v["show_delete_button"] = s.used ? 0 : 1;
    v["show_consignment_button"] = s.saleId.empty() ? 1 : 2;
    if (s.saleId.empty()) {
        // Written as an explicit null so that the member is present for saves that are not offered
        // too.
        v["sale_info"] = Json::Value(Json::nullValue);
    } else {
        Json::Value sale(Json::objectValue);
        sale["id"] = s.saleId;
        sale["name"] = s.saleName;
        sale["game_key"] = "";
        sale["game_name"] = "";
        sale["price"] = s.salePrice;
        sale["sales"] = "0";
        sale["score"] = "0";
        sale["desc"] = s.saleDesc;
        // No time is stored for an offer, so the save's own file time is sent.
        sale["created_at"] = s.filemtime;
        v["sale_info"] = sale;
    }
    return v;
}

}  // namespace

CloudSaves::CloudSaves() {
    Group g;
    g.name = "默认存档";
    g.groupKey = "group-1";
    g.version = "group-1";
    g.isDefault = true;
    // Group and save are both marked as used, the same pairing that reloadArchive leaves behind.
    g.used = true;
    Save s;
    s.version = "auto-1";
    s.name = "auto-1";
    s.date = "2026-01-01 00:00:00";
    s.used = true;
    g.autoList.push_back(s);
    m_groups.push_back(g);
}

std::string CloudSaves::ListReply(const std::vector<Group>& groups) {
    // Starting from an array value makes an empty store answer "data":[] rather than null.
    Json::Value data(Json::arrayValue);
    for (const Group& g : groups) {
        Json::Value v(Json::objectValue);
        v["name"] = g.name;
        v["type"] = g.type;
        v["is_default"] = g.isDefault ? 1 : 0;
        v["is_used"] = g.used ? 1 : 0;
        // Reads as (used or default) ? 0 : 1, so only a group that is neither can show the button.
        v["show_delete_button"] = g.used || g.isDefault ? 0 : 1;
        v["group_key"] = g.groupKey;
        v["version"] = g.version;
        // The group's version is sent a second time under this name; the del handler removes a
        // whole group when it gets that value.
        v["delete_group_version"] = g.version;
        Json::Value autoList(Json::arrayValue), foreverList(Json::arrayValue);
        for (const Save& s : g.autoList) autoList.append(SaveValue(s));
        for (const Save& s : g.foreverList) foreverList.append(SaveValue(s));
        v["auto_list"] = autoList;
        v["forever_list"] = foreverList;
        data.append(v);
    }
    return DataReply(data);
}

// Returns JSON as text. manualSave stores it as a string member, so its quotes appear escaped in
// the reply.
std::string CloudSaves::SaveConfig(const std::string& scId, const std::string& version) {
    Json::Value c(Json::objectValue);
    c["sc_id"] = scId;
    c["version"] = version;
    return CompactJson(c);
}

void CloudSaves::SetGroups(std::vector<Group> groups) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_groups = std::move(groups);
}

std::vector<CloudSaves::Group> CloudSaves::Groups() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_groups;
}

void CloudSaves::SetFailure(const std::string& path, int status, const std::string& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (status == 0) {
        m_failures.erase(path);
    } else {
        m_failures[path] = {status, msg};
    }
}

// Takes the mutex itself, and std::mutex is not recursive, so it must not be called with the lock
// held. On false, status and msg are left untouched.
bool CloudSaves::Failure(const std::string& path, int& status, std::string& msg) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_failures.find(path);
    if (it == m_failures.end()) return false;
    status = it->second.first;
    msg = it->second.second;
    return true;
}

std::optional<CloudSaves::Save> CloudSaves::StoredSave(const std::string& version) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Save* s = FindSave(version);
    // Copies the save while the lock is held; a pointer into the store could dangle as soon as
    // another request changes it.
    return s ? std::optional<Save>(*s) : std::nullopt;
}

// Takes no lock, so the caller must hold m_mutex. The first match wins, by group order and
// automatic saves before the others. The pointer lasts only until the groups or their lists
// change.
const CloudSaves::Save* CloudSaves::FindSave(const std::string& version) const {
    for (const Group& g : m_groups) {
        for (const std::vector<Save>* list : {&g.autoList, &g.foreverList}) {
            for (const Save& s : *list) {
                if (s.version == version) return &s;
            }
        }
    }
    return nullptr;
}

void CloudSaves::Install(BackendServer& backend) {
    using Handler = std::function<ScriptedReply(const std::string& body)>;
    auto guarded = [this](const std::string& path, Handler reply) {
        // Path and handler are captured by value because the wrapper is kept after Install has
        // returned.
        return [this, path, reply](const RecordedRequest& request) {
            if (PortalSite::FormField(request.body, "user_token").empty())
                return ScriptedReply::Json(StatusReply(401, "not signed in"));
            int status = 0;
            std::string msg;
            // Must stay ahead of the lock below, since Failure locks the same mutex and would
            // otherwise deadlock.
            if (Failure(path, status, msg)) return ScriptedReply::Json(StatusReply(status, msg));
            std::lock_guard<std::mutex> lock(m_mutex);
            return reply(request.body);
        };
    };
    const ScriptedReply ok = ScriptedReply::Json(StatusReply(200, "success"));
    const ScriptedReply notFound = ScriptedReply::Json(StatusReply(404, "not found"));
    std::map<std::string, Handler> handlers;
    handlers["/archive/v2.0/saveVerListV2"] = [this](const std::string&) {
        return ScriptedReply::Json(ListReply(m_groups));
    };
    handlers["/kqapi/manualSave"] = [this](const std::string& body) {
        Group* target = m_groups.empty() ? nullptr : &m_groups.front();
        for (Group& g : m_groups) {
            // There is no break, so the last used group wins if several are marked. With none
            // marked the first group is taken, and with no groups the answer is 404.
            if (g.used) target = &g;
        }
        if (!target) return ScriptedReply::Json(StatusReply(404, "not found"));
        Save s;
        // m_next also numbers the sale offers: in a fresh store, a manual save followed by a share
        // gives manual-1 and sale-2.
        s.version = "manual-" + std::to_string(m_next++);
        s.name = s.version;
        s.date = "2026-01-02 00:00:00";
        target->foreverList.push_back(s);
        Json::Value d(Json::objectValue);
        d["save_config"] = SaveConfig(PortalSite::FormField(body, "sc_id"), s.version);
        return ScriptedReply::Json(DataReply(d));
    };
    handlers["/kqapi/reloadArchive"] = [this, ok, notFound](const std::string& body) {
        const std::string version = PortalSite::FormField(body, "save_time");
        // Checked before anything is changed, so an unknown version leaves the current used marks
        // as they are.
        if (!FindSave(version)) return notFound;
        for (Group& g : m_groups) {
            g.used = false;
            for (std::vector<Save>* list : {&g.autoList, &g.foreverList}) {
                for (Save& s : *list) {
                    // Writes the mark on every save, clearing the old one in the same pass; a
                    // group counts as used if one of its saves matches.
                    s.used = s.version == version;
                    if (s.used) g.used = true;
                }
            }
        }
        return ok;
    };
    handlers["/kqapi/setGamesConfig"] = [this, ok, notFound](const std::string& body) {
        const std::string source = PortalSite::FormField(body, "source");
        bool found = false;
        // The first pass only looks, so an unknown name cannot clear the present default. Groups
        // sharing the name would all become default.
        for (const Group& g : m_groups) found = found || g.name == source;
        if (!found) return notFound;
        for (Group& g : m_groups) g.isDefault = g.name == source;
        return ok;
    };
    handlers["/archive/v2.0/del"] = [this, ok, notFound](const std::string& body) {
        const std::string version = PortalSite::FormField(body, "version");
        for (auto g = m_groups.begin(); g != m_groups.end(); ++g) {
            // A group is compared before its own saves. In the initial store "group-1" removes the
            // group with everything in it, while "auto-1" removes just that save.
            if (g->version == version) {
                m_groups.erase(g);
                return ok;
            }
            for (std::vector<Save>* list : {&g->autoList, &g->foreverList}) {
                for (auto s = list->begin(); s != list->end(); ++s) {
                    if (s->version == version) {
                        // erase invalidates iterators into the list, so the handler returns at
                        // once instead of going on with the loops.
                        list->erase(s);
                        return ok;
                    }
                }
            }
        }
        return notFound;
    };
    handlers["/archive/v2.0/remark"] = [this, ok, notFound](const std::string& body) {
        Save* s = FindSave(PortalSite::FormField(body, "version"));
        if (!s) return notFound;
        s->name = PortalSite::FormField(body, "name");
        return ok;
    };
    handlers["/archive/v2.0/share"] = [this, ok, notFound](const std::string& body) {
        Save* s = FindSave(PortalSite::FormField(body, "version"));
        if (!s) return notFound;
        // Sharing a save again gives it a new number and overwrites the old id, which /archive/del
        // then no longer finds.
        s->saleId = "sale-" + std::to_string(m_next++);
        s->saleName = PortalSite::FormField(body, "name");
        s->saleDesc = PortalSite::FormField(body, "desc");
        s->salePrice = PortalSite::FormField(body, "price");
        return ok;
    };
    handlers["/archive/del"] = [this, ok, notFound](const std::string& body) {
        const std::string id = PortalSite::FormField(body, "archive_id");
        for (Group& g : m_groups) {
            for (std::vector<Save>* list : {&g.autoList, &g.foreverList}) {
                for (Save& s : *list) {
                    // Saves that are not offered have an empty saleId, so without the first test
                    // an empty or missing archive_id would match one of them and answer 200.
                    if (!id.empty() && s.saleId == id) {
                        s.saleId.clear();
                        s.saleName.clear();
                        s.saleDesc.clear();
                        s.salePrice.clear();
                        return ok;
                    }
                }
            }
        }
        return notFound;
    };
    // Every path gets the same guard, and the map key serves both as the route and as the name
    // under which SetFailure scripts it.
    for (const auto& h : handlers) {
        backend.ClearScript(h.first);
        backend.SetHandler(h.first, guarded(h.first, h.second));
    }
}

}  // namespace kqservice
