// The system's suspend notice.
//
// Stands in for the power-broadcast message that announces a system suspend
// (WM_POWERBROADCAST with PBT_APMSUSPEND), which every top-level window of
// the program receives just before the machine sleeps.
//
// On Linux: logind's signal "PrepareForSleep" (true: going to sleep) of
// "org.freedesktop.login1.Manager" at "/org/freedesktop/login1", sent by the
// bus name "org.freedesktop.login1" on the system bus, read with Qt D-Bus.
// Each such signal with true is one suspend notice; false (the machine woke
// up) is none. Without a system bus (a container, a test machine) there is
// never a notice; the failure is logged once per bus.
//
// Threads: the GUI thread only (the object and the signals it emits live
// there). Lifetime: the process-wide instance is made on first use and lives
// until the application ends.
#pragma once

#include <QObject>
#include <QString>

namespace power {

class SuspendNotice : public QObject {
    Q_OBJECT
public:
    static SuspendNotice* instance();

    // Listens on the bus at this address instead of the system bus (a
    // private dbus-daemon of a test); empty: the system bus again. Takes
    // effect at once, also for an instance that listens already.
    static void setBusAddress(const QString& address);
    // Whether the instance is connected to its bus and listening.
    bool listening() const { return m_bListening; }

signals:
    // The system is about to suspend.
    void suspending();

private slots:
    void onPrepareForSleep(bool start);

private:
    SuspendNotice();
    void listen();

    QString m_strAddress;  // empty: the system bus
    QString m_strConnection;
    bool m_bListening = false;
};

}  // namespace power
