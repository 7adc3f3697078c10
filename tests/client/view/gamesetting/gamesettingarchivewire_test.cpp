// The cloud-save requests' descriptions and forms byte for byte, the manual
// save's "data" reader and the list parsers over tables of replies (good,
// missing members, wrong types, a fault in the middle of "data").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/gamesetting/gamesettingarchivewire.h"

using Wire = GameSettingArchiveWire;

namespace {

// Key and id have different values, so a form that mixes up the two fields fails its comparison.
T_GameCloudParam ArchiveRecord() {
    T_GameCloudParam r;
    r.game_key = "gk-7";
    r.sc_id = "sc-9";
    r.save_enable = "1";
    return r;
}

// Flattens a form into one comparable text in the container's own order. Nothing is escaped and
// every field ends in "&", also the last, so an expected text must end that way too.
std::string Join(const GameRequest::Form& form) {
    std::string out;
    for (const auto& field : form) out += field.first + "=" + field.second + "&";
    return out;
}

// Counts lines of warning level whose text matches completely, so a test can demand exactly one.
// The same text at another level is not counted.
int Warnings(const GameRequest::LogLines& log, const std::string& text) {
    int n = 0;
    for (const auto& line : log) {
        if (line.first == GameRequest::Warning && line.second == text) ++n;
    }
    return n;
}

// Looser than Warnings: any level, and a part of the line is enough. That suits lines whose ending
// depends on an exception's text.
bool ArchiveLogHas(const GameRequest::LogLines& log, const std::string& text) {
    for (const auto& line : log) {
        if (line.second.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(GameSettingArchiveWireForms, EveryRequestSendsItsOwnFieldsInKeyOrder) {
    const T_GameCloudParam r = ArchiveRecord();
    // Each case pairs the form with the description of the same action, so a path cannot be
    // checked against another request's fields.
    struct Case {
        Wire::Action action;
        GameRequest::Form form;
        const char* path;
        int family;
        std::string expected;
    };
    // Contains a space and Chinese characters, which the expected texts repeat unchanged: the
    // forms hold raw values, with no escaping applied yet.
    const QString name = QString::fromUtf8("存档 1");
    // An empty description is still sent, as "desc=", and a negative value such as -2 goes out as
    // its decimal text.
    const std::vector<Case> cases = {
        {Wire::ManualSave, Wire::manualSaveForm(r), "/kqapi/manualSave", 122, "sc_id=sc-9&"},
        {Wire::ReloadArchive, Wire::reloadArchiveForm(r, "1700000000"), "/kqapi/reloadArchive", 152,
         "save_time=1700000000&sc_id=sc-9&"},
        {Wire::SetDefault, Wire::setDefaultForm(r, -2, name), "/kqapi/setGamesConfig", 168,
         "game_key=gk-7&is_original=-2&source=存档 1&"},
        {Wire::DeleteArchive, Wire::deleteArchiveForm(r, "v9"), "/archive/v2.0/del", 169, "game_key=gk-7&version=v9&"},
        {Wire::CancelSale, Wire::cancelSaleForm(r, "a-3"), "/archive/del", 121, "archive_id=a-3&game_key=gk-7&"},
        {Wire::Rename, Wire::renameForm(r, name, "v9"), "/archive/v2.0/remark", 167,
         "game_key=gk-7&name=存档 1&version=v9&"},
        {Wire::Sale, Wire::saleForm(r, "v9", "2048", "1700000001", name, "", "10"), "/archive/v2.0/share", 120,
         "desc=&file_size=2048&file_time=1700000001&game_key=gk-7&name=存档 1&price=10&version=v9&"},
        {Wire::SaveVerList, Wire::saveVerListForm(r), "/archive/v2.0/saveVerListV2", 166,
         "game_key=gk-7&is_return_try=1&"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Join(c.form), c.expected);
        const GameSettingRequest::Description& d = Wire::description(c.action);
        EXPECT_STREQ(d.kind.path, c.path);
        // The family is the front part of the error codes in the tests below. With index 16 for
        // exceptions, family 122 gives 122016 and family 166 gives 166016, so changing either
        // number changes the codes a caller sees.
        EXPECT_EQ(d.kind.family, c.family);
        EXPECT_EQ(d.kind.exceptionIndex, 16);
        EXPECT_FALSE(d.pixel);
        // Compares the characters, not the pointers: both failures must show the user the same
        // text.
        EXPECT_STREQ(d.kind.requestFailure, d.kind.decipherFailure);
    }
}

TEST(GameSettingArchiveWireForms, DeleteDropsEveryUselessMarkCaseSensitively) {
    const T_GameCloudParam r = ArchiveRecord();
    EXPECT_EQ(Wire::deleteArchiveForm(r, "useless_v1").at("version"), "v1");
    // Every occurrence goes, not just a leading one: "g_useless_v1useless_" loses the mark in the
    // middle and the one at the end and leaves "g_v1".
    EXPECT_EQ(Wire::deleteArchiveForm(r, "g_useless_v1useless_").at("version"), "g_v1");
    EXPECT_EQ(Wire::deleteArchiveForm(r, "Useless_v1").at("version"), "Useless_v1");
    // at() throws for a missing key, so this also shows that an empty version is still a field of
    // the form.
    EXPECT_EQ(Wire::deleteArchiveForm(r, "").at("version"), "");
}

TEST(GameSettingArchiveWireForms, LogTextsOfTheList) {
    const GameSettingRequest::Description& d = Wire::description(Wire::SaveVerList);
    EXPECT_STREQ(d.kind.urlLine, "archive url : ");
    EXPECT_STREQ(d.kind.bannerHead, "--------------------- archive ----------------------");
    EXPECT_STREQ(d.kind.bannerTail, "--------------------- archive end ----------------------");
    EXPECT_STREQ(d.kind.responseLine, "post arhive response : ");
    EXPECT_STREQ(d.kind.decipherFailure, "获取存档列表返回参数解密失败");
    EXPECT_STREQ(d.kind.parseFailure, "获取存档列表解析参数失败");
    EXPECT_STREQ(d.kind.exceptionText, "获取存档列表请求异常");
    // The format takes the server's message and its status, here 403, which ends up in the
    // brackets.
    EXPECT_EQ(GameSettingRequest::failureLine(Wire::description(Wire::DeleteArchive).failureFormat,
                                              QString::fromUtf8("无权限"), 403),
              "删除存档失败，无权限[403]");
}

TEST(GameSettingArchiveWireManualSave, DataReadsOrFailsWithItsOwnCode) {
    struct Case {
        const char* reply;
        bool ok;
        int code;
        const char* msg;
        const char* config;
    };
    // Missing and null are treated alike: for "data" both give 122005, for "save_config" both give
    // 122006. A "data" of the wrong kind, such as an array or a text, ends as the exception
    // 122016. A value that is no text is accepted: an object becomes its JSON text and 7 becomes
    // "7".
    const std::vector<Case> cases = {
        {R"({"status":200,"msg":"ok","data":{"save_config":"cfg-1"}})", true, 200, "ok", "cfg-1"},
        {R"({"status":200,"msg":"ok","data":{"save_config":{"a":1}}})", true, 200, "ok", R"({"a":1})"},
        {R"({"status":200,"msg":"ok","data":{"save_config":7}})", true, 200, "ok", "7"},
        {R"({"status":200,"msg":"ok"})", false, 122005, "获取上传存档数据失败", "old"},
        {R"({"status":200,"msg":"ok","data":null})", false, 122005, "获取上传存档数据失败", "old"},
        {R"({"status":200,"msg":"ok","data":{}})", false, 122006, "获取上传存档信息失败", "old"},
        {R"({"status":200,"msg":"ok","data":{"save_config":null}})", false, 122006, "获取上传存档信息失败", "old"},
        {R"({"status":200,"msg":"ok","data":[1]})", false, 122016, "取消上传存档请求异常", "old"},
        {R"({"status":200,"msg":"ok","data":"text"})", false, 122016, "取消上传存档请求异常", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Poco::JSON::Object::Ptr root;
        int code = 200;
        QString msg;
        GameRequest::LogLines log;
        // The envelope has to be read first, because it fills the root that readManualSave works
        // on. It succeeds for every row, since each has status 200, so the failures below come
        // from the data alone.
        ASSERT_TRUE(
            GameSettingRequest::readEnvelope(Wire::description(Wire::ManualSave), c.reply, root, code, msg, log));
        // A marker for untouched output: on failure the caller's text must survive, while code and
        // message are replaced.
        QString config = "old";
        EXPECT_EQ(Wire::readManualSave(root, config, code, msg, log), c.ok);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(msg, QString::fromUtf8(c.msg));
        EXPECT_EQ(config, QString::fromUtf8(c.config));
    }
}

TEST(GameSettingArchiveWireList, GoodReplyInOrderWithNestedSales) {
    // Numbers and texts are mixed on purpose, for example "type":1 in one group and "type":"2" in
    // the other, since both spellings must be read. The first save has no sale_info, another has
    // it as null, and the second group lacks is_default.
    const std::string reply = R"({"status":"200","msg":"ok","data":[
      {"name":"我的存档","type":1,"is_default":1,"is_used":"1","show_delete_button":0,"group_key":"g1",
       "version":"gv1","delete_group_version":"dg1",
       "auto_list":[{"version":"a1","filesize":"10","filemtime":"100","date":"2026-01-01","name":"auto",
                     "is_sale":0,"show_delete_button":1,"show_consignment_button":1,"is_used":0}],
       "forever_list":[{"version":"f1","filesize":20,"filemtime":"200","date":"d","name":"m1","is_sale":"1",
                        "show_delete_button":1,"show_consignment_button":2,"is_used":1,
                        "sale_info":{"id":"s-1","name":"n","game_key":"gk-7","game_name":"G","price":"15",
                                     "sales":3,"score":"4.5","desc":"好","created_at":"t"}},
                       {"version":"f2","filesize":"1","filemtime":"2","date":"d2","name":"m2","is_sale":0,
                        "show_delete_button":0,"show_consignment_button":0,"is_used":0,"sale_info":null}]},
      {"name":"试玩","type":"2","is_used":0,"show_delete_button":1,"group_key":"g2","version":"gv2",
       "delete_group_version":"dg2","auto_list":[],"forever_list":[]}]})";
    QVector<T_ArchiveGroupData> groups;
    int code = 200;
    QString msg;
    GameRequest::LogLines log;
    ASSERT_TRUE(Wire::parseSaveVerList(reply, groups, code, msg, log));
    EXPECT_EQ(code, 200);
    ASSERT_EQ(groups.size(), 2);
    const T_ArchiveMainItemData& g0 = groups[0].mainItem;
    // Not a member of the reply: the parser numbers the groups by their position in "data".
    EXPECT_EQ(g0.index, 0);
    EXPECT_EQ(g0.name, QString::fromUtf8("我的存档"));
    EXPECT_EQ(g0.type, 1);
    EXPECT_EQ(g0.is_default, 1);
    EXPECT_EQ(g0.is_used, 1);
    EXPECT_EQ(g0.group_key, "g1");
    EXPECT_EQ(g0.version, "gv1");
    EXPECT_EQ(g0.delete_group_version, "dg1");
    ASSERT_EQ(groups[0].auto_list.size(), 1);
    EXPECT_EQ(groups[0].auto_list[0].version, "a1");
    EXPECT_EQ(groups[0].auto_list[0].show_consignment_button, 1);
    ASSERT_EQ(groups[0].forever_list.size(), 2);
    const T_ArchiveChildItemData& f1 = groups[0].forever_list[0];
    EXPECT_EQ(f1.version, "f1");
    EXPECT_EQ(f1.filesize, "20");  // a number for a text field becomes its decimal text
    EXPECT_EQ(f1.is_sale, 1);
    EXPECT_EQ(f1.show_consignment_button, 2);
    EXPECT_EQ(f1.sale_info.id, "s-1");
    EXPECT_EQ(f1.sale_info.sales, "3");
    EXPECT_EQ(f1.sale_info.desc, QString::fromUtf8("好"));
    EXPECT_EQ(f1.sale_info.created_at, "t");
    EXPECT_EQ(groups[0].forever_list[1].version, "f2");
    // A null sale_info is skipped and leaves the default record, so an empty id stands for a save
    // without a sale.
    EXPECT_TRUE(groups[0].forever_list[1].sale_info.id.isEmpty());
    const T_ArchiveMainItemData& g1 = groups[1].mainItem;
    EXPECT_EQ(g1.index, 1);
    EXPECT_EQ(g1.type, 2);
    EXPECT_EQ(g1.is_default, 0);
    // A missing member does not fail the reply: the field becomes 0 and one warning is written.
    // The first group has the member, so exactly one is expected.
    EXPECT_EQ(Warnings(log, "Parse message failed! Cannot get [is_default]"), 1);
    // An absent or null sale_info is a normal case and must not add to the log.
    EXPECT_FALSE(ArchiveLogHas(log, "[sale_info]"));
}

TEST(GameSettingArchiveWireList, RepliesOverATable) {
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
        int code;
        const char* msg;
        int groups;  // what the parser left in the vector
    };
    // The smallest group that parses: both lists have to be there, even if empty, as the row
    // without forever_list shows.
    const std::string g = R"({"name":"g","type":1,"auto_list":[],"forever_list":[]})";
    // A missing or null status gives 166003, and a missing message on a failed reply gives 166004.
    // A server failure keeps the server's own code and text, here 500 and "busy". Anything that
    // breaks the expected structure ends as 166016.
    const std::vector<Case> cases = {
        {"empty data", R"({"status":200,"msg":"ok","data":[]})", true, 200, "ok", 0},
        {"status as text", R"({"status":"200","msg":"ok","data":[)" + g + "]}", true, 200, "ok", 1},
        {"wrong types read as text form", R"({"status":200,"msg":"ok","data":[{"name":5,"type":true,"is_used":"x",
           "auto_list":[{"version":1.5,"is_sale":false}],"forever_list":[]}]})",
         true, 200, "ok", 1},
        {"server failure", R"({"status":500,"msg":"busy","data":[)" + g + "]}", false, 500, "busy", 3},
        {"no status", R"({"msg":"ok","data":[]})", false, 166003, "获取存档列表解析参数失败", 3},
        {"null status", R"({"status":null,"msg":"ok"})", false, 166003, "获取存档列表解析参数失败", 3},
        {"no msg on failure", R"({"status":404})", false, 166004, "获取存档列表解析参数失败", 3},
        {"not json", "<html>", false, 166016, "获取存档列表请求异常", 3},
        {"top-level array", "[1]", false, 166016, "获取存档列表请求异常", 3},
        {"no data", R"({"status":200,"msg":"ok"})", false, 166016, "获取存档列表请求异常", 0},
        {"data no array", R"({"status":200,"msg":"ok","data":{}})", false, 166016, "获取存档列表请求异常", 0},
        {"second group without forever_list",
         R"({"status":200,"msg":"ok","data":[)" + g + R"(,{"name":"h","auto_list":[]},)" + g + "]}", false, 166016,
         "获取存档列表请求异常", 1},
        {"group no object", R"({"status":200,"msg":"ok","data":[)" + g + R"(,3]})", false, 166016,
         "获取存档列表请求异常", 1},
        {"save no object", R"({"status":200,"msg":"ok","data":[{"auto_list":["x"],"forever_list":[]}]})", false, 166016,
         "获取存档列表请求异常", 0},
        {"sale_info no object",
         R"({"status":200,"msg":"ok","data":[{"auto_list":[{"sale_info":4}],"forever_list":[]}]})", false, 166016,
         "获取存档列表请求异常", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three old entries show how far the parser came. A reply that fails at its envelope
        // leaves all 3. Once the status is accepted the vector is emptied, so missing "data"
        // leaves 0. Groups are added one by one after their lists were read: if the second is
        // faulty, the first stays and the third is not reached, which leaves 1.
        QVector<T_ArchiveGroupData> groups(3);  // what an earlier pass left
        int code = 200;
        QString msg;
        GameRequest::LogLines log;
        EXPECT_EQ(Wire::parseSaveVerList(c.reply, groups, code, msg, log), c.ok);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(msg, QString::fromUtf8(c.msg));
        EXPECT_EQ(groups.size(), c.groups);
        // The exception code must come with a log line, as the message shown to the user is the
        // same for every cause.
        if (c.code == 166016) {
            EXPECT_TRUE(ArchiveLogHas(log, "archive exception: "));
        }
    }
}

TEST(GameSettingArchiveWireList, WrongTypesGiveZeroOrTheirText) {
    const std::string reply = R"({"status":200,"msg":"ok","data":[{"name":5,"type":true,"is_used":"x",
        "auto_list":[{"version":1.5,"is_sale":false,"is_used":"3abc"}],"forever_list":[]}]})";
    QVector<T_ArchiveGroupData> groups;
    int code = 200;
    QString msg;
    GameRequest::LogLines log;
    // Wrong types are tolerated and the reply still succeeds, unlike the structural faults in the
    // table above.
    ASSERT_TRUE(Wire::parseSaveVerList(reply, groups, code, msg, log));
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].mainItem.name, "5");
    // For a number field true and false give 0, and a text gives its leading digits: "x" has none
    // and becomes 0, "3abc" becomes 3. A text field takes the value's written form, so 1.5 becomes
    // "1.5".
    EXPECT_EQ(groups[0].mainItem.type, 0);
    EXPECT_EQ(groups[0].mainItem.is_used, 0);
    ASSERT_EQ(groups[0].auto_list.size(), 1);
    EXPECT_EQ(groups[0].auto_list[0].version, "1.5");
    EXPECT_EQ(groups[0].auto_list[0].is_sale, 0);
    EXPECT_EQ(groups[0].auto_list[0].is_used, 3);
}

TEST(GameSettingArchiveWireList, ChildListAppendsAndFailsOnAMissingArray) {
    Poco::JSON::Object::Ptr root;
    int code = 200;
    QString msg;
    GameRequest::LogLines log;
    // Here "data" is an object and not an array, and the envelope still reads: the kind of "data"
    // is left to the parser that uses it.
    ASSERT_TRUE(GameSettingRequest::readEnvelope(Wire::description(Wire::SaveVerList),
                                                 R"({"status":200,"msg":"","data":{"auto_list":[{"version":"b"}]}})",
                                                 root, code, msg, log));
    Poco::JSON::Object::Ptr group = root->getObject("data");
    // Starts with one entry to tell appending from replacing. The caller has to pass an empty list
    // if it wants just the reply's saves.
    QVector<T_ArchiveChildItemData> list(1);
    list[0].version = "a";
    EXPECT_TRUE(Wire::parseChildList(group, "auto_list", list, log));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].version, "b");
    // The group has no such array. The call fails and leaves the two entries already collected in
    // place.
    EXPECT_FALSE(Wire::parseChildList(group, "forever_list", list, log));
    EXPECT_EQ(list.size(), 2);
    // A null group is reported as a failure and not dereferenced, so a caller may pass on the
    // result of a failed lookup.
    EXPECT_FALSE(Wire::parseChildList(Poco::JSON::Object::Ptr(), "auto_list", list, log));
}
