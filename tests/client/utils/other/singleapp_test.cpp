// The single-instance hand-over between two processes of one program.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include "ProgramFolder.h"
#include "TestFolder.h"

#ifndef PEER_PATH
#error PEER_PATH must name the peer program
#endif

namespace {

QString PeerPath() { return QString::fromStdString(testsupport::FromProgramFolder(PEER_PATH)); }

class Peer {
public:
    Peer(const QString& program, const QProcessEnvironment& env, const QStringList& args = {}) {
        proc_.setProcessEnvironment(env);
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.start(program, args);
    }
    ~Peer() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    // Waits until a line holding `text` arrives (bounded by the cap: a Qt
    // program's start takes tens of seconds on a machine at load ~100).
    bool waitFor(const QString& text, int capMs = 60000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < capMs) {
            out_ += QString::fromLocal8Bit(proc_.readAllStandardOutput());
            if (out_.contains(text)) return true;
            if (proc_.state() == QProcess::NotRunning && !proc_.waitForReadyRead(0)) {
                out_ += QString::fromLocal8Bit(proc_.readAllStandardOutput());
                return out_.contains(text);
            }
            proc_.waitForReadyRead(50);
        }
        return false;
    }
    // Runs to its end; the exit code (-1 when it did not end or crashed).
    int finish(int capMs = 60000) {
        if (!proc_.waitForFinished(capMs)) return -1;
        out_ += QString::fromLocal8Bit(proc_.readAllStandardOutput());
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }
    const QString& output() const { return out_; }

private:
    QProcess proc_;
    QString out_;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = QProcessEnvironment::systemEnvironment();
        // The socket lives in the user's runtime folder: one of this test's
        // own (the test folder is private, 0700).
        env.insert("XDG_RUNTIME_DIR", tmp.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    TestFolder tmp;
    QProcessEnvironment env;
};

TEST_F(SingleInstanceTest, SecondStartHandsOverAndShowsTheFirstWindow) {
    struct Case {
        const char* mode;
        QStringList secondArgs;
        const char* expectState;
    };
    const Case cases[] = {
        {"hidden", {}, "visible=1 minimized=0 maximized=0"},
        {"minimized", {"MIN"}, "visible=1 minimized=0 maximized=0"},
        {"maximized", {"a", "b"}, "visible=1 minimized=0 maximized=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Peer first(PeerPath(), env, {c.mode});
        ASSERT_TRUE(first.waitFor("serving")) << first.output().toStdString();
        Peer second(PeerPath(), env, c.secondArgs);
        EXPECT_EQ(0, second.finish());
        EXPECT_TRUE(second.output().contains("second")) << second.output().toStdString();
        EXPECT_TRUE(first.waitFor(c.expectState)) << first.output().toStdString();
    }
}

TEST_F(SingleInstanceTest, CopiesInOtherFoldersShareTheServerByFileName) {
    // Same file name in two folders: one server. The copies find their
    // libraries through the build folder.
    env.insert("LD_LIBRARY_PATH", QFileInfo(PeerPath()).path());
    QString copies[2];
    for (int i = 0; i < 2; ++i) {
        copies[i] = tmp.file(QString("dir%1/start_peer").arg(i));
        QDir().mkpath(QFileInfo(copies[i]).path());
        ASSERT_TRUE(QFile::copy(PeerPath(), copies[i]));
    }
    Peer first(copies[0], env, {"hidden"});
    ASSERT_TRUE(first.waitFor("serving " + tmp.file("start_peer"))) << first.output().toStdString();
    Peer second(copies[1], env);
    EXPECT_EQ(0, second.finish());
    EXPECT_TRUE(first.waitFor("visible=1")) << first.output().toStdString();
}

TEST_F(SingleInstanceTest, StaleSocketFileIsReplaced) {
    // An instance that died left its socket file behind: the next start
    // finds nobody answering, removes it and serves.
    tmp.write(QFileInfo(PeerPath()).fileName(), "stale");
    Peer first(PeerPath(), env, {"hidden"});
    ASSERT_TRUE(first.waitFor("serving")) << first.output().toStdString();
    Peer second(PeerPath(), env);
    EXPECT_EQ(0, second.finish());
    EXPECT_TRUE(first.waitFor("visible=1")) << first.output().toStdString();
}

}  // namespace
