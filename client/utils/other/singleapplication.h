// The program's application object: one running instance per executable file
// name, kept through a local socket named after that file name.
//
// A second start connects to the running instance, writes its last command-line
// argument (nothing when it has none) and reports itself as a second instance;
// the running instance reads nothing and brings its activation window (the main
// window) to the front on every such connection.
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
    // The socket name: the executable's file name.
    const QString& serverName() const { return m_serverName; }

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
};
