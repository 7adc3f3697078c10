#include "ArchiveWireFuzz.h"

#include <Poco/JSON/Parser.h>

#include <cstdlib>
#include <string>

#include "view/gamesetting/gamesettingarchivewire.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

bool HasLine(const GameRequest::LogLines& log, const std::string& start) {
    for (const auto& line : log) {
        if (line.second.compare(0, start.size(), start) == 0) return true;
    }
    return false;
}

// The groups are numbered by their place in "data".
void RequireIndexed(const QVector<T_ArchiveGroupData>& groups) {
    for (int i = 0; i < groups.size(); ++i) Require(groups[i].mainItem.index == i);
}

Poco::JSON::Object::Ptr ObjectOf(const std::string& text) {
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var v = parser.parse(text);
        if (v.type() == typeid(Poco::JSON::Object::Ptr)) return v.extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {}
    return Poco::JSON::Object::Ptr();
}

}  // namespace

void FuzzArchiveReplies(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The list: a vector that holds one group beforehand.
    QVector<T_ArchiveGroupData> groups(1);
    groups[0].mainItem.index = 99;
    int code = 200;
    QString msg;
    GameRequest::LogLines log;
    const bool ok = GameSettingArchiveWire::parseSaveVerList(text, groups, code, msg, log);
    if (ok) {
        Require(code == 200);
        RequireIndexed(groups);
    } else if (code == 166016) {
        Require(HasLine(log, "archive exception: "));  // log text fixed by the design
        // Either the envelope was unreadable (the vector untouched) or "data"
        // was: then it holds the groups read before the fault.
        Require((groups.size() == 1 && groups[0].mainItem.index == 99) || groups.isEmpty() ||
                groups[0].mainItem.index == 0);
        if (groups.isEmpty() || groups[0].mainItem.index == 0) RequireIndexed(groups);
    } else {
        // A missing "status" or "msg", or a status other than 200: nothing
        // is taken.
        Require(code != 200);
        Require(groups.size() == 1 && groups[0].mainItem.index == 99);
    }

    Poco::JSON::Object::Ptr root = ObjectOf(text);
    if (root.isNull()) return;

    // A save list: appended to what the list held, never thrown.
    QVector<T_ArchiveChildItemData> saves(2);
    GameRequest::LogLines childLog;
    const bool childOk = GameSettingArchiveWire::parseChildList(root, "auto_list", saves, childLog);
    Require(saves.size() >= 2);
    if (!childOk) Require(HasLine(childLog, "archive exception: "));

    // A manual-save "data": on success the configuration, otherwise its own
    // code and the earlier configuration unchanged.
    QString config = QStringLiteral("earlier");
    int saveCode = 200;
    QString saveMsg;
    GameRequest::LogLines saveLog;
    if (GameSettingArchiveWire::readManualSave(root, config, saveCode, saveMsg, saveLog)) {
        Require(saveCode == 200);
    } else {
        Require(saveCode == 122005 || saveCode == 122006 || saveCode == 122016);
        Require(config == QStringLiteral("earlier"));
        Require(!saveMsg.isEmpty());
    }
}
