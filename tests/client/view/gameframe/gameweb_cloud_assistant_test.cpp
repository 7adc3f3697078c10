// The game-account assistant in a running cloud game, end to end under
// Xvfb: the portal starts a game on a named game platform against the local
// service; QTest clicks on the real tool bar open the assistant, an account
// is added there, survives a restart of the client (stored protected in the
// per-user file), and its login sends a "runas" that the game machine
// receives with the exact run path and arguments.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <string>

#include "CloudPortalFixture.h"
#include "GameMachine.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "config/config.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingassistant.h"
#include "view/gamesetting/gamesettingassistantitem.h"
#include "view/gamesetting/gamesettingassistantstore.h"
#include "view/gamesetting/gamesettingassistantwire.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

using testsupport::RunJs;

namespace {

const char kUser[] = "player|one \"x\"";
const char kPassword[] = "p\xc3\xa4ss|w0rd \"quoted\" and a long tail past fifty-four bytes";

class GameWebCloudAssistantTest : public gameframetest::RunningCloudFixture {
protected:
    // Starts a cloud game whose page names the game platform, and waits
    // until it is shown.
    void startOnPlatform(const char* platform) {
        machine->SetPicture(320, 180, std::chrono::milliseconds(33));
        ASSERT_EQ("1",
                  call("PlayGame",
                       QString("'{\"game_key\":\"cloud-demo\",\"type\":1,\"game_platform\":\"%1\"}'").arg(platform)));
        ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
        cloud = view->gameCloud();
        ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000));
        ASSERT_TRUE(WaitFor([&] { return cloud->toolBar()->isVisible(); }));
    }
    QAbstractButton* barButton(const char* name) const {
        return cloud->toolBar()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    // Runs `act` on the assistant once its modal run is up; the timer polls
    // inside the dialog's own loop and gives up with the deadline.
    template <typename F>
    void onAssistant(F act) {
        auto* poll = new QTimer;
        auto deadline = std::make_shared<QElapsedTimer>();
        deadline->start();
        QObject::connect(poll, &QTimer::timeout, poll, [poll, act, deadline] {
            auto* dlg = qobject_cast<GameSettingAssistant*>(QApplication::activeModalWidget());
            if (!dlg && deadline->elapsed() < 20000) return;
            poll->stop();
            poll->deleteLater();
            if (dlg) act(dlg);
        });
        poll->start(10);
    }
    void openAssistant() {
        QAbstractButton* b = barButton("btnGSAssistant");
        ASSERT_NE(nullptr, b);
        ASSERT_FALSE(b->isHidden());  // offered: a fresh start on a named platform
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static GameSettingAssistantItem* row(GameSettingAssistant* d, int r) {
        return qobject_cast<GameSettingAssistantItem*>(d->list()->itemWidget(d->list()->item(r)));
    }
    std::string userFileText() const {
        QFile f(QString::fromStdString(Config::instance().userFilePath()));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
};

}  // namespace

TEST_F(GameWebCloudAssistantTest, AnAddedAccountSurvivesARestartAndItsLoginReachesTheGameMachine) {
    makeSignedIn();
    ASSERT_FALSE(HasFailure());
    startOnPlatform("steam");
    ASSERT_FALSE(HasFailure());
    QTest::mouseClick(barButton("btnGSSet2"), Qt::LeftButton);  // unfold

    // Add one account and close.
    bool seen = false;
    QSize shown;
    onAssistant([&](GameSettingAssistant* d) {
        seen = true;
        shown = d->size();
        ASSERT_EQ(1, d->list()->count());  // only the add row
        QTest::mouseClick(row(d, 0)->addButton(), Qt::LeftButton);
        QTest::keyClicks(d->userEdit(), QString::fromUtf8(kUser));
        d->passwordEdit()->setText(QString::fromUtf8(kPassword));
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        QTest::mouseClick(d->closeButton(), Qt::LeftButton);
    });
    openAssistant();
    ASSERT_TRUE(seen);
    EXPECT_EQ(QSize(450, 230), shown);
    EXPECT_FALSE(barButton("btnGSAssistant")->isChecked());
    EXPECT_TRUE(cloud->findChildren<GameSettingAssistant*>().isEmpty());  // deleted after its run
    EXPECT_TRUE(machine->ReceivedWithId("runas").empty());

    // Stored protected: the name is there, the password in no readable form.
    const std::string file = userFileText();
    ASSERT_NE(std::string::npos, file.find("assistant_content={\"accounts\":[{\"user\":\"player|one \\\"x\\\"\""));
    const QByteArray password = QByteArray(kPassword);
    for (const QByteArray& form : {password, password.toBase64(), password.toHex(), QByteArray("p\xc3\xa4ss")}) {
        EXPECT_EQ(std::string::npos, file.find(form.toStdString())) << form.toStdString();
    }

    // The client ends and starts again.
    QTest::mouseClick(barButton("btnGSExit"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
    ASSERT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == 1; }));
    const size_t loadings = backend.RequestsTo("/api/handle/sdkLoading").size();
    delete view.data();
    makeSignedIn();
    ASSERT_FALSE(HasFailure());
    // The new client's own login at the session library.
    ASSERT_TRUE(WaitFor([&] { return backend.RequestsTo("/api/handle/sdkLoading").size() > loadings; }));
    startOnPlatform("steam");
    ASSERT_FALSE(HasFailure());
    QTest::mouseClick(barButton("btnGSSet2"), Qt::LeftButton);

    // The account is listed again; its login goes to the game machine.
    QString listed;
    onAssistant([&](GameSettingAssistant* d) {
        ASSERT_EQ(2, d->list()->count());
        listed = row(d, 0)->userLabel()->text();
        QTest::mouseClick(row(d, 0)->loginButton(), Qt::LeftButton);
    });
    openAssistant();
    EXPECT_EQ(QString::fromUtf8(kUser), listed);
    EXPECT_FALSE(barButton("btnGSAssistant")->isChecked());
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("runas").size() == 1; }));
    const QJsonObject runas =
        QJsonDocument::fromJson(QByteArray::fromStdString(machine->ReceivedWithId("runas")[0].text)).object();
    EXPECT_EQ("kqshell://steam", runas.value("run_path").toString());
    const std::string args = runas.value("run_args").toString().toStdString();
    EXPECT_EQ(GameSettingAssistantWire::buildRunArgs(kUser, kPassword), args);
    std::string user, pass;
    ASSERT_TRUE(GameSettingAssistantWire::parseRunArgs(args, &user, &pass)) << args;
    EXPECT_EQ(kUser, user);
    EXPECT_EQ(kPassword, pass);
}
