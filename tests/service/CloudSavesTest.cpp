// The local service's cloud-save store: its list reply byte for byte, and
// each action over 127.0.0.1 changing what the next list shows.
#include "BackendServer.h"
#include "CloudSaves.h"

#include <gtest/gtest.h>

#include <string>

#include "ServiceHttpTest.h"

using kqservice::BackendServer;
using kqservice::CloudSaves;

namespace {

using kqservicetest::PostForm;

// JsonCpp keeps object members sorted by name, so msg comes before status and replies can be
// compared as whole strings.
const char kOk[] = R"({"msg":"success","status":200})";
const char kNotFound[] = R"({"msg":"not found","status":404})";

// Each test gets a new fixture and so a new store, which is why the numbers in the expected ids
// start from 1 again.
class CloudSavesService : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no request is sent to a
        // server that did not start.
        ASSERT_TRUE(m_backend.StartHttp()) << m_backend.LastError();
        m_saves.Install(m_backend);
    }
    std::string Post(const std::string& path, const std::string& fields) {
        // Adds the token that the guard demands; a test for its absence has to call PostForm
        // itself.
        return PostForm(m_backend.HttpPort(), path, "user_token=u&game_key=gk&" + fields);
    }
    BackendServer m_backend;
    CloudSaves m_saves;
};

}  // namespace

TEST(CloudSavesWire, ListReplyAndSaveConfig) {
    CloudSaves::Group g;
    g.name = "g";
    g.groupKey = "k";
    g.version = "gv";
    g.used = true;
    CloudSaves::Save s;
    s.version = "v1";
    s.name = "n";
    s.date = "d";
    // Marks the save as offered, so the expected text has is_sale 1, a filled sale_info and
    // show_consignment_button 2.
    s.saleId = "sale-1";
    s.salePrice = "15";
    g.foreverList.push_back(s);
    // The two show_delete_button values differ on purpose in this text: the group is in use and
    // gets 0, its save is not and gets 1.
    EXPECT_EQ(
        R"({"data":[{"auto_list":[],"delete_group_version":"gv","forever_list":[{"date":"d","filemtime":"1700000000",)"
        R"("filesize":"1024","is_sale":1,"is_used":0,"name":"n","sale_info":{"created_at":"1700000000","desc":"",)"
        R"("game_key":"","game_name":"","id":"sale-1","name":"","price":"15","sales":"0","score":"0"},)"
        R"("show_consignment_button":2,"show_delete_button":1,"version":"v1"}],"group_key":"k","is_default":0,)"
        R"("is_used":1,"name":"g","show_delete_button":0,"type":1,"version":"gv"}],"msg":"success","status":200})",
        CloudSaves::ListReply({g}));
    EXPECT_EQ(R"({"sc_id":"sc","version":"v"})", CloudSaves::SaveConfig("sc", "v"));
}

TEST_F(CloudSavesService, ActionsChangeTheNextList) {
    EXPECT_EQ(CloudSaves::ListReply(m_saves.Groups()), Post("/archive/v2.0/saveVerListV2", "is_return_try=1"));

    const std::string saved = Post("/kqapi/manualSave", "sc_id=sc-9");
    // save_config is a string holding JSON, hence the escaped quotes inside it.
    EXPECT_EQ(
        R"({"data":{"save_config":"{\"sc_id\":\"sc-9\",\"version\":\"manual-1\"}"},"msg":"success","status":200})",
        saved);
    // A fatal check, because the lines after it index the first element.
    ASSERT_EQ(m_saves.Groups()[0].foreverList.size(), 1u);
    EXPECT_EQ(m_saves.Groups()[0].foreverList[0].version, "manual-1");

    // The name is sent as percent-encoded UTF-8 and must be stored decoded.
    EXPECT_EQ(kOk, Post("/archive/v2.0/remark", "version=manual-1&name=%E5%AD%98%E6%A1%A3"));
    EXPECT_EQ(m_saves.Groups()[0].foreverList[0].name, "存档");

    EXPECT_EQ(kOk, Post("/archive/v2.0/share", "version=manual-1&file_size=1&file_time=2&name=n&desc=d&price=20"));
    // The manual save took number 1 from the shared counter, so the first offer gets 2.
    EXPECT_EQ(m_saves.Groups()[0].foreverList[0].saleId, "sale-2");
    EXPECT_EQ(m_saves.Groups()[0].foreverList[0].salePrice, "20");
    EXPECT_EQ(kOk, Post("/archive/del", "archive_id=sale-2"));
    EXPECT_TRUE(m_saves.Groups()[0].foreverList[0].saleId.empty());
    // Withdrawing cleared the offer id, so the same request finds nothing the second time.
    EXPECT_EQ(kNotFound, Post("/archive/del", "archive_id=sale-2"));

    EXPECT_EQ(kOk, Post("/kqapi/reloadArchive", "sc_id=sc-9&save_time=manual-1"));
    EXPECT_TRUE(m_saves.Groups()[0].foreverList[0].used);
    // Loading the manual save must also take the mark from the automatic save, which was in use at
    // the start.
    EXPECT_FALSE(m_saves.Groups()[0].autoList[0].used);

    EXPECT_EQ(kOk, Post("/archive/v2.0/del", "version=auto-1"));
    // Just the save is gone; its group remains with an empty automatic list.
    EXPECT_TRUE(m_saves.Groups()[0].autoList.empty());
    EXPECT_EQ(kNotFound, Post("/archive/v2.0/del", "version=auto-1"));
    EXPECT_EQ(CloudSaves::ListReply(m_saves.Groups()), Post("/archive/v2.0/saveVerListV2", "is_return_try=1"));
}

TEST_F(CloudSavesService, DefaultGroupAndGroupDelete) {
    std::vector<CloudSaves::Group> groups = m_saves.Groups();
    CloudSaves::Group second;
    second.name = "第二";
    // The group's version is what the del request below matches; groupKey stays empty and plays no
    // part in it.
    second.version = "group-2";
    groups.push_back(second);
    m_saves.SetGroups(groups);
    // The source is the percent-encoded name of the second group, since this request selects by
    // name and not by version.
    EXPECT_EQ(kOk, Post("/kqapi/setGamesConfig", "is_original=1&source=%E7%AC%AC%E4%BA%8C"));
    EXPECT_FALSE(m_saves.Groups()[0].isDefault);
    EXPECT_TRUE(m_saves.Groups()[1].isDefault);
    // An unknown name is answered with 404 and leaves the default on the second group.
    EXPECT_EQ(kNotFound, Post("/kqapi/setGamesConfig", "is_original=1&source=none"));
    EXPECT_EQ(kOk, Post("/archive/v2.0/del", "version=group-2"));
    EXPECT_EQ(m_saves.Groups().size(), 1u);
}

TEST_F(CloudSavesService, ScriptedFailureAndNoToken) {
    // The status is a plain number in the JSON body, so values beyond the HTTP range can be
    // scripted as well.
    m_saves.SetFailure("/archive/v2.0/remark", 167500, "busy");
    EXPECT_EQ(R"({"msg":"busy","status":167500})", Post("/archive/v2.0/remark", "version=auto-1&name=x"));
    // The guard answered before the handler ran, so the save keeps its name.
    EXPECT_EQ(m_saves.Groups()[0].autoList[0].name, "auto-1");
    m_saves.SetFailure("/archive/v2.0/remark", 0, "");
    EXPECT_EQ(kOk, Post("/archive/v2.0/remark", "version=auto-1&name=x"));
    // Calls PostForm directly because Post would add the user_token whose absence is tested here.
    EXPECT_EQ(R"({"msg":"not signed in","status":401})",
              PostForm(m_backend.HttpPort(), "/archive/v2.0/saveVerListV2", "game_key=gk"));
}
