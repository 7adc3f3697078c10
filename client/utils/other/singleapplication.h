// The program's application object: one running instance per executable file
// name, kept through a local socket named after that file name in the user's
// own runtime folder (win::UserRuntimeFolder), where no other account can
// put a socket of its own.
//
// A second start connects to the running instance, writes its last command-line
// argument (nothing when it has none) and reports itself as a second instance;
// the running instance reads nothing and brings its activation window (the main
// window) to the front on every such connection. When the socket can be
// neither reached nor served (no runtime folder of the user), the instance
// runs alone and startError() says why.
#pragma once

#include <QApplication>

class QLocalServer;
class QWidget;

class SingleApplication : public QApplication {
    Q_OBJECT
public:
    SingleApplication(int& argc, char** argv);
    ~SingleApplication() override;

    // True when another instance answered during construction.
    bool isRunning() const { return m_bRunning; }
    // The socket: the executable's file name in the user's runtime folder
    // (empty when there is no such folder).
    const QString& serverName() const { return m_serverName; }
    // Why the socket could not be served; empty when it is served. Kept for
    // main to log once logging is set up.
    const QString& startError() const { return m_startError; }

    // The window brought to the front on a connection; set by main.
    QWidget* activationWindow = nullptr;

private slots:
    void NewLocalConnection();

private:
    void initLocalConnection();
    void newLocalServer();

    bool m_bRunning = false;
    QLocalServer* m_localServer = nullptr;
    QString m_serverName;
    QString m_startError;
};
