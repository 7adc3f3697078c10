// The cloud-save list built from replies of 250 to 20,000 groups.
//
//   bench_archivelist            (runs offscreen unless QT_QPA_PLATFORM is set)
//
// For each size the local service's store holds that many groups; the dialog
// asks for the list and the figures are taken from the moment the reply has
// been handed back to the GUI thread (signSaveVerListFinish) to the moment
// the last row has its widget: the total, per row built, and the longest gap
// between two turns of a 1 ms timer meanwhile (how long the window did not
// answer). A reply past the dialog's limit is cut to it, so the larger sizes
// build the limit's rows. Nothing here fails on timing.
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BackendServer.h"
#include "CloudSaves.h"
#include "other/httpclient.h"
#include "view/gamesetting/gamesettingarchive.h"

namespace {

std::vector<kqservice::CloudSaves::Group> Groups(int count) {
    std::vector<kqservice::CloudSaves::Group> groups;
    groups.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        kqservice::CloudSaves::Group g;
        g.name = "group-" + std::to_string(i);
        g.groupKey = g.version = "g" + std::to_string(i);
        g.type = 1;
        kqservice::CloudSaves::Save s;
        s.version = "s" + std::to_string(i);
        s.name = "save";
        s.date = "2026-01-01 00:00:00";
        g.autoList.push_back(s);
        groups.push_back(g);
    }
    return groups;
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HttpClient::setTimeouts(10000, 120000);
    kqservice::BackendServer backend;
    kqservice::CloudSaves store;
    if (!backend.StartHttp()) {
        fprintf(stderr, "the back end did not start\n");
        return 1;
    }
    store.Install(backend);
    T_GameCloudParam record;
    record.as_url = backend.HttpUrl();
    record.os = "linux";
    record.sn = "SN-1";
    record.user_token = "token";
    record.game_key = "cloud-demo";
    record.sc_id = "sc-1";
    record.save_enable = "1";

    printf("%8s %8s %10s %12s %14s\n", "groups", "rows", "build ms", "us per row", "longest gap ms");
    for (int count : {250, 500, 1000, 2000, 20000}) {
        store.SetGroups(Groups(count));
        QWidget owner;
        auto* dlg = new GameSettingArchive(record, &owner);
        dlg->resize(560, 340);
        dlg->show();
        QElapsedTimer build;
        bool started = false;
        QObject::connect(dlg, &GameSettingArchive::signSaveVerListFinish, [&] {
            build.start();
            started = true;
        });
        QElapsedTimer turn;
        turn.start();
        qint64 longest = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            if (started && dlg->loading()) longest = std::max(longest, turn.elapsed());
            turn.restart();
        });
        beat.start(1);
        dlg->refreshSaveVerList();
        while (dlg->loading()) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
        const qint64 ns = started ? build.nsecsElapsed() : 0;
        const int rows = dlg->listWidget()->count();
        beat.stop();
        printf("%8d %8d %10.1f %12.1f %14lld\n", count, rows, ns / 1e6, rows > 0 ? ns / 1e3 / rows : 0.0,
               static_cast<long long>(longest));
        fflush(stdout);
        delete dlg;
    }
    backend.Stop();
    return 0;
}
