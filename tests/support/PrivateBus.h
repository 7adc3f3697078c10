// A D-Bus bus of the test's own: a dbus-daemon started with the session
// configuration (its socket in the temp folder), ended with the object; and
// a stand-in for logind on it that sends "PrepareForSleep". Header only; Qt
// tests that link Qt5::DBus.
// Threads: the thread of the Qt event loop (the GUI thread).
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>

namespace testsupport {

class PrivateBus {
public:
    PrivateBus() {
        m_daemon.setProgram("dbus-daemon");
        m_daemon.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
        m_daemon.start();
        if (!m_daemon.waitForStarted(10000)) return;
        // The address is the daemon's first line, once it listens.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus("test_logind");
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    QString Address() const { return m_address; }

    // Sends logind's "PrepareForSleep" with `start` from a connection that
    // owns "org.freedesktop.login1" (or, with asLogind false, from one that
    // owns no name). True when the message was sent.
    bool SendPrepareForSleep(bool start, bool asLogind = true) {
        const QString name = asLogind ? "test_logind" : "test_stranger";
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
        if (!bus.isConnected()) return false;
        if (asLogind && !bus.registerService("org.freedesktop.login1")) return false;
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                         "PrepareForSleep");
        signal << start;
        if (!bus.send(signal)) return false;
        // A round trip: the bus has passed the signal on before it answers,
        // so what is sent next (from any connection) arrives after it.
        const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    QProcess m_daemon;
    QString m_address;
};

}  // namespace testsupport
