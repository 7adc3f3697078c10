/*
 * Builds the form fields of the cloud-save requests and turns the JSON replies into values the
 * dialog can show. A constant description per action holds the path, the family number and the
 * texts, and each form function fills a fresh Form from the launch record and its arguments. For a
 * list reply, parseSaveVerList first has GameSettingRequest::readEnvelope judge the envelope, then
 * walks the groups and passes both save lists of each to parseChildList. The small readers log a
 * missing field and go on, but throw a Poco exception on a wrong shape. The parsers that call them
 * turn that exception into a false return and a log line.
 */
#include "view/gamesetting/gamesettingarchivewire.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Parser.h>

#include <exception>
#include <sstream>

#include "other/replyjson.h"
#include "other/stringfunc.h"

namespace {

using Desc = GameSettingRequest::Description;

// Texts below are read by the back end and support tools: fixed by the design.
const Desc kManualSave = {
    {"/kqapi/manualSave", 122, 16, "manual save url : ", "--------------------- manual save ----------------------",
     "--------------------- manual save end ----------------------", "post manual save response : ", "",
     "manual save exception: ", "获取上传存档返回参数解密失败", "获取上传存档返回参数解密失败",
     "获取上传存档解析参数失败", "取消上传存档请求异常"},
    "上传存档失败，%s[%d]",
    false};
// The initialisers are positional and nearly all of them are texts, so two swapped strings still
// compile and merely turn up in the wrong log line or message. The failure text must keep its %s
// before its %d.
const Desc kReloadArchive = {
    {"/kqapi/reloadArchive", 152, 16,
     "reload archive url : ", "--------------------- reloadArchive save ----------------------",
     "--------------------- reloadArchive save end ----------------------", "post reload archive response : ", "",
     "reload archive exception: ", "获取切换存档返回参数解密失败", "获取切换存档返回参数解密失败",
     "获取切换存档解析参数失败", "切换存档请求异常"},
    "切换存档失败，%s[%d]",
    false};
const Desc kSetDefault = {
    {"/kqapi/setGamesConfig", 168, 16,
     "archive default url : ", "--------------------- archive default ----------------------",
     "--------------------- archive default end ----------------------", "post archive default response : ", "",
     "archive default exception: ", "获取设置默认存档返回参数解密失败", "获取设置默认存档返回参数解密失败",
     "获取设置默认存档解析参数失败", "获取设置默认存档请求异常"},
    "设置默认存档失败，%s[%d]",
    false};
const Desc kDeleteArchive = {
    {"/archive/v2.0/del", 169, 16, "archive del url : ", "--------------------- archive del ----------------------",
     "--------------------- archive del end ----------------------", "post archive del response : ", "",
     "archive del exception: ", "获取删除存档返回参数解密失败", "获取删除存档返回参数解密失败",
     "获取删除存档解析参数失败", "删除存档请求异常"},
    "删除存档失败，%s[%d]",
    false};
// Withdrawing a sale posts to /archive/del and deleting a save to /archive/v2.0/del. The paths
// differ only in the version segment, so take care not to mix them up.
const Desc kCancelSale = {
    {"/archive/del", 121, 16, "archive re sale url : ", "--------------------- archive re sale ----------------------",
     "--------------------- archive re sale end ----------------------", "post archive re sale response : ", "",
     "archive re sale exception: ", "获取取消寄售存档返回参数解密失败", "获取取消寄售存档返回参数解密失败",
     "获取取消寄售存档解析参数失败", "取消寄售存档请求异常"},
    "取消寄售存档失败，%s[%d]",
    false};
const Desc kRename = {
    {"/archive/v2.0/remark", 167, 16,
     "archive remark url : ", "--------------------- archive remark ----------------------",
     "--------------------- archive remark end ----------------------", "post archive remark response : ", "",
     "archive remark exception: ", "获取存档重命名返回参数解密失败", "获取存档重命名返回参数解密失败",
     "获取存档重命名解析参数失败", "获取存档重命名请求异常"},
    "重命名存档失败，%s[%d]",
    false};
const Desc kSale = {
    {"/archive/v2.0/share", 120, 16, "archive sale url : ", "--------------------- archive sale ----------------------",
     "--------------------- archive sale end ----------------------", "post archive sale response : ", "",
     "archive sale exception: ", "获取寄售存档返回参数解密失败", "获取寄售存档返回参数解密失败",
     "获取寄售存档解析参数失败", "寄售存档请求异常"},
    "寄售存档失败，%s[%d]",
    false};
// Besides serving the request, this description is read by both list parsers below, which take
// their exception line from it; parseSaveVerList also takes its family number and exception text.
const Desc kSaveVerList = {
    {"/archive/v2.0/saveVerListV2", 166, 16, "archive url : ", "--------------------- archive ----------------------",
     "--------------------- archive end ----------------------", "post arhive response : ", "",
     "archive exception: ", "获取存档列表返回参数解密失败", "获取存档列表返回参数解密失败", "获取存档列表解析参数失败",
     "获取存档列表请求异常"},
    "获取存档失败，%s[%d]",
    false};

// Both texts are narrow literals decoded with QString::fromUtf8, so they have to reach the binary
// as UTF-8 or the message is garbled.
const char kManualSaveNoDataText[] = "获取上传存档数据失败";
const char kManualSaveNoConfigText[] = "获取上传存档信息失败";

// Keeps characters that a Latin-1 conversion would lose: "存" becomes three bytes. The byte count
// travels with the std::string.
std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Shared by the field readers, which log it as a warning, and by readManualSave, which logs it as
// an error.
std::string MissingArchiveLine(const std::string& key) {
    return "Parse message failed! Cannot get [" + key + "]";  // log text fixed by the design
}

// Poco parses a JSON null into an empty Var, so has() alone would accept a null value. An empty
// text is not an empty Var and counts as present. The object must not be null, as it is
// dereferenced at once.
bool Present(const Poco::JSON::Object::Ptr& object, const char* key) {
    return object->has(key) && !object->get(key).isEmpty();
}

// The early return before the assignment is what preserves the struct's default. Whatever IntOf
// throws is not caught here and ends the parse in the calling reader.
void ReadInt(const Poco::JSON::Object::Ptr& object, const char* key, int& field, GameRequest::LogLines& log) {
    if (!Present(object, key)) {
        log.emplace_back(GameRequest::Warning, MissingArchiveLine(key));
        return;
    }
    field = replyjson::IntOf(object->get(key));
}

// Works like ReadInt, but decodes the value's text as UTF-8, which is what QString::fromStdString
// expects.
void ReadText(const Poco::JSON::Object::Ptr& object, const char* key, QString& field, GameRequest::LogLines& log) {
    if (!Present(object, key)) {
        log.emplace_back(GameRequest::Warning, MissingArchiveLine(key));
        return;
    }
    field = QString::fromStdString(replyjson::TextOf(object->get(key)));
}

// getArray gives null both for a missing key and for a value of another type, so this one check
// covers both. Throwing here lets callers use the result without a null check of their own.
Poco::JSON::Array::Ptr ArrayOf(const Poco::JSON::Object::Ptr& object, const char* key) {
    Poco::JSON::Array::Ptr array = object->getArray(key);
    if (array.isNull()) throw Poco::JSON::JSONException(std::string("no array [") + key + "]");
    return array;
}

// getObject gives null for an element that is a number, a text, a null or an array, and each of
// these is treated as a wrong shape.
Poco::JSON::Object::Ptr ObjectAt(const Poco::JSON::Array::Ptr& array, unsigned int i) {
    Poco::JSON::Object::Ptr object = array->getObject(i);
    if (object.isNull()) throw Poco::JSON::JSONException("element is no object");
    return object;
}

// Each save is appended only after its last field was read, so a throw midway never leaves a
// half-filled save in the list. With a fault in the third element, the first two remain.
void ReadChildList(const Poco::JSON::Object::Ptr& group, const std::string& key, QVector<T_ArchiveChildItemData>& list,
                   GameRequest::LogLines& log) {
    Poco::JSON::Array::Ptr array = ArrayOf(group, key.c_str());
    for (unsigned int i = 0; i < array->size(); ++i) {
        Poco::JSON::Object::Ptr save = ObjectAt(array, i);
        // A fresh item per element, so a field missing from one save gets the default and not the
        // value of the save before it.
        T_ArchiveChildItemData item;
        ReadText(save, "version", item.version, log);
        ReadText(save, "filesize", item.filesize, log);
        ReadText(save, "filemtime", item.filemtime, log);
        ReadText(save, "date", item.date, log);
        ReadText(save, "name", item.name, log);
        ReadInt(save, "is_sale", item.is_sale, log);
        ReadInt(save, "show_delete_button", item.show_delete_button, log);
        ReadInt(save, "show_consignment_button", item.show_consignment_button, log);
        ReadInt(save, "is_used", item.is_used, log);
        // Unlike the plain fields above, an absent or null sale_info is normal: it is skipped
        // without a warning and the item keeps its default sale data.
        if (Present(save, "sale_info")) {
            Poco::JSON::Object::Ptr sale = save->getObject("sale_info");
            // Present has passed by now, so null here means a value of another type. An empty
            // array [] also lands here and ends the parse.
            if (sale.isNull()) throw Poco::JSON::JSONException("sale_info is no object");
            T_ArchiveChildSaleInfo& s = item.sale_info;
            ReadText(sale, "id", s.id, log);
            ReadText(sale, "name", s.name, log);
            ReadText(sale, "game_key", s.game_key, log);
            ReadText(sale, "game_name", s.game_name, log);
            ReadText(sale, "price", s.price, log);
            ReadText(sale, "sales", s.sales, log);
            ReadText(sale, "score", s.score, log);
            ReadText(sale, "desc", s.desc, log);
            ReadText(sale, "created_at", s.created_at, log);
        }
        list.append(item);
    }
}

}  // namespace

// The references point to constants of this file and stay valid for the whole run, so callers may
// keep them. There is no default label, which lets a compiler warn when a new action has no case.
// Until it gets one, such an action would receive the list description.
const GameSettingRequest::Description& GameSettingArchiveWire::description(Action action) {
    switch (action) {
    case ManualSave:
        return kManualSave;
    case ReloadArchive:
        return kReloadArchive;
    case SetDefault:
        return kSetDefault;
    case DeleteArchive:
        return kDeleteArchive;
    case CancelSale:
        return kCancelSale;
    case Rename:
        return kRename;
    case Sale:
        return kSale;
    case SaveVerList:
        break;
    }
    return kSaveVerList;
}

// Only the manual save and the load name their target by sc_id; the other six forms send game_key.
GameRequest::Form GameSettingArchiveWire::manualSaveForm(const T_GameCloudParam& record) {
    GameRequest::Form f;
    f["sc_id"] = AnsiToUtf8(record.sc_id);  // form keys fixed by the design
    return f;
}

GameRequest::Form GameSettingArchiveWire::reloadArchiveForm(const T_GameCloudParam& record, const QString& saveTime) {
    GameRequest::Form f;
    f["sc_id"] = AnsiToUtf8(record.sc_id);
    f["save_time"] = Utf8(saveTime);
    return f;
}

GameRequest::Form GameSettingArchiveWire::setDefaultForm(const T_GameCloudParam& record, int isOriginal,
                                                         const QString& source) {
    GameRequest::Form f;
    f["game_key"] = AnsiToUtf8(record.game_key);
    f["is_original"] = std::to_string(isOriginal);
    f["source"] = Utf8(source);
    return f;
}

GameRequest::Form GameSettingArchiveWire::deleteArchiveForm(const T_GameCloudParam& record, const QString& version) {
    GameRequest::Form f;
    f["game_key"] = AnsiToUtf8(record.game_key);
    // remove() edits in place, so it works on a copy of the const argument. It takes out every
    // occurrence and respects case: "useless_17" is sent as "17", while "Useless_17" stays as it
    // is.
    f["version"] = Utf8(QString(version).remove(QStringLiteral("useless_"), Qt::CaseSensitive));
    return f;
}

GameRequest::Form GameSettingArchiveWire::cancelSaleForm(const T_GameCloudParam& record, const QString& archiveId) {
    GameRequest::Form f;
    f["game_key"] = AnsiToUtf8(record.game_key);
    f["archive_id"] = Utf8(archiveId);
    return f;
}

// The version goes out unchanged here, including a "useless_" marker, which only deleteArchiveForm
// strips.
GameRequest::Form GameSettingArchiveWire::renameForm(const T_GameCloudParam& record, const QString& name,
                                                     const QString& version) {
    GameRequest::Form f;
    f["game_key"] = AnsiToUtf8(record.game_key);
    f["version"] = Utf8(version);
    f["name"] = Utf8(name);
    return f;
}

// The six texts after the record share one type, so swapped arguments compile without complaint;
// check the order at each call. Values are not checked here, and an empty text is entered as an
// empty field.
GameRequest::Form GameSettingArchiveWire::saleForm(const T_GameCloudParam& record, const QString& version,
                                                   const QString& fileSize, const QString& fileTime,
                                                   const QString& name, const QString& desc, const QString& price) {
    GameRequest::Form f;
    f["game_key"] = AnsiToUtf8(record.game_key);
    f["version"] = Utf8(version);
    f["file_size"] = Utf8(fileSize);
    f["file_time"] = Utf8(fileTime);
    f["name"] = Utf8(name);
    f["desc"] = Utf8(desc);
    f["price"] = Utf8(price);
    return f;
}

// is_return_try is not a constant: it carries the record's save_enable text.
GameRequest::Form GameSettingArchiveWire::saveVerListForm(const T_GameCloudParam& record) {
    GameRequest::Form f;
    f["game_key"] = AnsiToUtf8(record.game_key);
    f["is_return_try"] = AnsiToUtf8(record.save_enable);
    return f;
}

// Works through data and then save_config, and assigns config in one step after the whole text has
// been built. That is why each failing path leaves the caller's earlier value alone.
bool GameSettingArchiveWire::readManualSave(const Poco::JSON::Object::Ptr& root, QString& config, int& code,
                                            QString& msg, GameRequest::LogLines& log) {
    const int family = kManualSave.kind.family;
    try {
        // The null test has to come first, because Present dereferences root. A "data" that is
        // null counts as missing and gets this code, not the one for a wrong shape.
        if (root.isNull() || !Present(root, "data")) {
            // Codes are the family times 1000 plus an index: 122 * 1000 + 5 = 122005.
            code = family * 1000 + kManualSaveNoData;
            msg = QString::fromUtf8(kManualSaveNoDataText);
            log.emplace_back(GameRequest::Error, MissingArchiveLine("data"));
            return false;
        }
        Poco::JSON::Object::Ptr data = root->getObject("data");
        // A reply such as {"data": "abc"} gets past Present but holds no object. The throw leads
        // to the handler below, which sets the unreadable code.
        if (data.isNull()) throw Poco::JSON::JSONException("data is no object");
        // An empty text passes this check; only an absent or null save_config is refused.
        if (!Present(data, "save_config")) {
            code = family * 1000 + kManualSaveNoConfig;
            msg = QString::fromUtf8(kManualSaveNoConfigText);
            log.emplace_back(GameRequest::Error, MissingArchiveLine("save_config"));
            return false;
        }
        // A text as it stands; an object or array as compact JSON.
        const Poco::Dynamic::Var value = data->get("save_config");
        std::ostringstream out;
        // extract throws unless the Var holds exactly the requested type, so each branch tests for
        // the same pointer type that it then extracts.
        if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
            value.extract<Poco::JSON::Object::Ptr>()->stringify(out);
        } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
            value.extract<Poco::JSON::Array::Ptr>()->stringify(out);
        } else {
            // Stringifying a text would wrap it in quotes and escape its contents, so it is
            // written out through TextOf instead.
            out << replyjson::TextOf(value);
        }
        config = QString::fromStdString(out.str());
        return true;
    } catch (const Poco::Exception& e) {
        code = family * 1000 + GameSettingRequest::kUnreadable;
        msg = QString::fromUtf8(kManualSave.kind.exceptionText);
        log.emplace_back(GameRequest::Error, std::string(kManualSave.kind.exceptionLine) + replyjson::ExceptionText(e));
        return false;
    }
}

// Catches its own exceptions so that it can also be called for a single group. The list is not
// cleared, so new saves follow those already in it.
bool GameSettingArchiveWire::parseChildList(const Poco::JSON::Object::Ptr& group, const std::string& key,
                                            QVector<T_ArchiveChildItemData>& list, GameRequest::LogLines& log) {
    try {
        // Thrown only to reach the handler below, so that a null group is logged like every other
        // fault.
        if (group.isNull()) throw Poco::JSON::JSONException("group is no object");
        ReadChildList(group, key, list, log);
        return true;
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so this handler must stay ahead of the
        // general one, or ExceptionText would never be used.
        log.emplace_back(GameRequest::Error,
                         std::string(kSaveVerList.kind.exceptionLine) + replyjson::ExceptionText(e));
        return false;
    } catch (const std::exception& e) {
        log.emplace_back(GameRequest::Error, std::string(kSaveVerList.kind.exceptionLine) + e.what());
        return false;
    }
}

bool GameSettingArchiveWire::parseSaveVerList(const std::string& text, QVector<T_ArchiveGroupData>& groups, int& code,
                                              QString& msg, GameRequest::LogLines& log) {
    Poco::JSON::Object::Ptr root;
    if (!GameSettingRequest::readEnvelope(kSaveVerList, text, root, code, msg, log)) return false;
    // With family 166 this is 166 * 1000 + 16 = 166016, shared by all failure paths after the
    // envelope.
    const int unreadable = kSaveVerList.kind.family * 1000 + GameSettingRequest::kUnreadable;
    // Comes after the envelope check on purpose: a reply refused there leaves the caller's vector
    // as it was.
    groups.clear();
    try {
        Poco::JSON::Array::Ptr data = ArrayOf(root, "data");
        for (unsigned int i = 0; i < data->size(); ++i) {
            Poco::JSON::Object::Ptr object = ObjectAt(data, i);
            T_ArchiveGroupData group;
            T_ArchiveMainItemData& m = group.mainItem;
            // The position in the reply, counted from 0, not a value the server sends. As any
            // fault ends the loop, it also equals the group's position in groups.
            m.index = static_cast<int>(i);
            ReadText(object, "name", m.name, log);
            ReadInt(object, "type", m.type, log);
            ReadInt(object, "is_default", m.is_default, log);
            ReadInt(object, "is_used", m.is_used, log);
            ReadInt(object, "show_delete_button", m.show_delete_button, log);
            ReadText(object, "group_key", m.group_key, log);
            ReadText(object, "version", m.version, log);
            ReadText(object, "delete_group_version", m.delete_group_version, log);
            // If auto_list fails, forever_list is not read. parseChildList has already logged the
            // fault, so only code and msg are set here, and the current group is dropped: with a
            // fault in the second group, groups holds one.
            if (!parseChildList(object, "auto_list", group.auto_list, log) ||
                !parseChildList(object, "forever_list", group.forever_list, log)) {
                code = unreadable;
                msg = QString::fromUtf8(kSaveVerList.kind.exceptionText);
                return false;
            }
            groups.append(group);
        }
        return true;
    } catch (const Poco::Exception& e) {
        // Reached when data, one of its elements or a group's own field throws. Nothing has logged
        // that yet, so the line is added here, unlike in the branch for the save lists.
        code = unreadable;
        msg = QString::fromUtf8(kSaveVerList.kind.exceptionText);
        log.emplace_back(GameRequest::Error,
                         std::string(kSaveVerList.kind.exceptionLine) + replyjson::ExceptionText(e));
        return false;
    } catch (const std::exception& e) {
        code = unreadable;
        msg = QString::fromUtf8(kSaveVerList.kind.exceptionText);
        log.emplace_back(GameRequest::Error, std::string(kSaveVerList.kind.exceptionLine) + e.what());
        return false;
    }
}
