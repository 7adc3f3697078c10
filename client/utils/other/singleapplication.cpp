/*
 * Decides at construction whether this process is the first or a later instance. It first tries to
 * connect to the named socket: an answer makes it the later one, which hands over its argument and
 * stops there. Only when nobody answers does it open a server under the same name, whose
 * connections then raise the activation window.
 */
#include "other/singleapplication.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>
#include <QWidget>

#include <cerrno>
#include <cstring>

#include "winpath.h"

namespace {
const int kConnectTimeoutMs = 500;
const int kWriteTimeoutMs = 30000;
const int kReadTimeoutMs = 1000;
}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv) : QApplication(argc, argv) {
    activationWindow = nullptr;
    m_localServer = nullptr;
    m_bRunning = false;
    const std::string folder = win::UserRuntimeFolder();
    if (folder.empty()) {
        m_startError = QString("no private runtime folder for the instance socket: %1").arg(strerror(errno));
        return;
    }
    m_serverName = QFile::decodeName(QByteArray::fromStdString(folder)) + "/" +
                   QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    initLocalConnection();
}

SingleApplication::~SingleApplication() = default;

void SingleApplication::initLocalConnection() {
    QLocalSocket socket;
    socket.connectToServer(m_serverName, QIODevice::ReadWrite);
    if (socket.waitForConnected(kConnectTimeoutMs)) {
        m_bRunning = true;
        // Element 0 is the program itself, so a list shorter than two has no argument to pass on.
        // Started with "a b", only "b" is sent.
        QStringList args = QCoreApplication::arguments();
        QTextStream stream(&socket);
        stream << (args.size() < 2 ? QString() : args.last());
        stream.flush();
        // No event loop runs yet during construction, so the write has to be waited for before the
        // socket closes.
        socket.waitForBytesWritten(kWriteTimeoutMs);
        socket.close();
        return;
    }
    newLocalServer();
}

void SingleApplication::newLocalServer() {
    m_localServer = new QLocalServer(this);
    connect(m_localServer, SIGNAL(newConnection()), this, SLOT(NewLocalConnection()));
    if (!m_localServer->listen(m_serverName)) {
        // A server left behind by an instance that died holds the name.
        if (m_localServer->serverError() == QAbstractSocket::AddressInUseError) {
            QLocalServer::removeServer(m_serverName);
            m_localServer->listen(m_serverName);
        }
    }
    // Tested after both listen attempts, so one message covers a failed retry as well as any other
    // error.
    if (!m_localServer->isListening()) {
        m_startError = QString("instance socket %1 not served: %2").arg(m_serverName, m_localServer->errorString());
    }
}

void SingleApplication::NewLocalConnection() {
    QLocalSocket* socket = m_localServer->nextPendingConnection();
    if (!socket) return;
    socket->waitForReadyRead(kReadTimeoutMs);
    // The socket belongs to the server and would otherwise stay until the server goes.
    delete socket;
    if (activationWindow) {
        activationWindow->activateWindow();
        // Clears only the minimized bit; a maximized window stays maximized.
        activationWindow->setWindowState((activationWindow->windowState() & ~Qt::WindowMinimized) |
                                         Qt::WindowActive);
        activationWindow->show();
        activationWindow->raise();
    }
}
