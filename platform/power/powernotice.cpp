/*
 * Turns logind's sleep signal into the Qt signal suspending() on one shared object. listen() is
 * the one place where the subscription is dropped and made again. It runs from the constructor and
 * from setBusAddress(), which stores the address in a global first, so that an instance made later
 * picks it up too. After a failure m_bListening stays false until listen() runs again.
 */
#include "powernotice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QPointer>

#include "tracery.h"

namespace power {

namespace {

// Names of logind's interface, fixed by the service.
const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kInterface[] = "org.freedesktop.login1.Manager";
const char kSignal[] = "PrepareForSleep";
// The connection of a bus given by its address.
const char kPrivateConnection[] = "power_notice_bus";

QString g_address;  // GUI thread only
QPointer<SuspendNotice> g_instance;

}  // namespace

SuspendNotice* SuspendNotice::instance() {
    // The QPointer turns null when the application object deletes the instance, its child, so a
    // stale pointer is not returned.
    if (g_instance.isNull()) g_instance = new SuspendNotice();
    return g_instance.data();
}

void SuspendNotice::setBusAddress(const QString& address) {
    g_address = address;
    if (!g_instance.isNull()) g_instance->listen();
}

SuspendNotice::SuspendNotice() : QObject(QCoreApplication::instance()) { listen(); }

void SuspendNotice::listen() {
    if (m_bListening) {
        QDBusConnection old(m_strConnection);
        old.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(onPrepareForSleep(bool)));
        m_bListening = false;
    }
    // connectToBus() hands back the existing connection when its name is already in use, so the
    // private one is closed before the name serves another address.
    if (m_strConnection == kPrivateConnection && m_strAddress != g_address) {
        QDBusConnection::disconnectFromBus(m_strConnection);
        m_strConnection.clear();
    }
    m_strAddress = g_address;
    QDBusConnection bus = m_strAddress.isEmpty() ? QDBusConnection::systemBus()
                                                 : QDBusConnection::connectToBus(m_strAddress, kPrivateConnection);
    m_strConnection = bus.name();
    if (!bus.isConnected()) {
        LOG_WARNING("no system suspend notice: bus not reachable (%s)",
                    bus.lastError().message().toUtf8().constData());
        return;
    }
    m_bListening = bus.connect(kService, kPath, kInterface, kSignal, this, SLOT(onPrepareForSleep(bool)));
    if (!m_bListening) LOG_WARNING("no system suspend notice: cannot listen for %s", kSignal);
}

void SuspendNotice::onPrepareForSleep(bool start) {
    if (!start) return;
    LOG_TRACE("system suspend notice");
    emit suspending();
}

}  // namespace power
