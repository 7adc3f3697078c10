// The shared part of the arcade and H5 window tests: the local back end with
// the arcade/H5 service and the in-game controls installed, the file server
// the games are downloaded from, the test cipher keys, a temp program folder,
// and the window's start reports and close reports as recorded. Header only.
// Threads: the test's (the Qt main thread); the reports are recorded by
// direct signal connections made on it.
// Lifetime: one per test; a derived fixture calls startServices from its
// SetUp and stopServices from its TearDown (after its windows are gone); the
// servers stop with the object at the latest.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QObject>
#include <QString>

#include <set>
#include <string>
#include <vector>

#include "../../../support/TempDir.h"
#include "ArcadeH5.h"
#include "BackendServer.h"
#include "CloudBackend.h"
#include "CloudControls.h"
#include "FileServer.h"
#include "PortalSite.h"
#include "other/ciphersettings.h"
#include "other/gamecloudparam.h"
#include "other/httpclient.h"
#include "view/gamewidget/gamebase/gameview.h"

namespace filegametest {

// One signStartGameProcess report.
struct Report {
    int code;
    std::string msg;
    int percent;
    bool complete;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Every file and folder below a folder, relative to it, except those below
// `skip` (relative too).
inline std::set<std::string> Tree(const std::string& folder, const std::string& skip = std::string()) {
    std::set<std::string> names;
    QDirIterator it(QString::fromStdString(folder),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string name = it.next().mid(static_cast<int>(folder.size()) + 1).toStdString();
        if (!skip.empty() && name.compare(0, skip.size(), skip) == 0) continue;
        names.insert(name);
    }
    return names;
}

class FileGameFixture : public ::testing::Test {
protected:
    // The test keys, the client's time-outs, the back end with the service
    // and the controls, and the file server.
    void startServices() {
        ASSERT_TRUE(gamewidgettest::UseTestResultKeys());
        HttpClient::setTimeouts(10000, 30000);
        ASSERT_TRUE(backend.StartHttp());
        service.Install(backend);
        controls.Install(backend);
        ASSERT_TRUE(files.Start());
    }
    void stopServices() {
        files.Stop();
        backend.Stop();
        CipherSettings::reset();
    }
    // The record of a signed-in user pointed at the back end.
    T_GameCloudParam viewRecord(const std::string& key, int gameType) const {
        T_GameCloudParam record;
        record.as_url = backend.HttpUrl();
        record.user_token = "token-1";
        record.sn = "SN-1";
        record.game_key = key;
        record.game_type = gameType;
        return record;
    }
    // Records a window's start reports and its close reports.
    template <typename View>
    void recordReports(View* view) {
        QObject::connect(view, &View::signStartGameProcess, [this](int code, QString msg, int percent, bool complete) {
            reports.push_back({code, msg.toStdString(), percent, complete});
        });
        QObject::connect(view, &GameView::signGameClose, [this](QString sc, int type) {
            closes.push_back(sc.toStdString() + "/" + std::to_string(type));
        });
    }
    bool hasReport(int code, const std::string& msg) const {
        for (const Report& r : reports) {
            if (r.code == code && r.msg == msg) return true;
        }
        return false;
    }
    // The cost requests posted for a session id.
    size_t costsOf(const std::string& scId) const {
        size_t n = 0;
        for (const auto& r : backend.RequestsTo("/userGame/cost")) {
            n += kqservice::PortalSite::FormField(r.body, "sc_id") == scId;
        }
        return n;
    }
    size_t gets(const std::string& path) const {
        size_t n = 0;
        for (const auto& r : files.RequestsOf("GET")) n += r.path == path ? 1 : 0;
        return n;
    }

    testsupport::TempDir tmp;
    std::string app;
    kqservice::BackendServer backend;
    kqservice::FileServer files;
    kqservice::ArcadeH5 service{gamewidgettest::kResultKey, gamewidgettest::kResultIv};
    kqservice::CloudControls controls;
    std::vector<Report> reports;
    std::vector<std::string> closes;
};

}  // namespace filegametest
