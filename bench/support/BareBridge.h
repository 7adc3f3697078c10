// The one object of a bare QWebEngineView's web channel, for the benchmarks
// that show the local service's portal page in a bare view beside the
// client: the signals the page listens to, the version call its script makes
// and the sign-in call it makes on "?signin=auto" (answered, so that the
// page's script runs on as it does in the client). The names are the portal
// bridge's own. Register it as "interactObj".
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>

namespace bench {

class BareBridge : public QObject {
    Q_OBJECT
signals:
    void SendH5Msg(QString str);               // bridge name fixed by the design
    void GameOut(QString str);                 // bridge name fixed by the design
    void QueueInfo(QString str);               // bridge name fixed by the design
    void SendLaunchRechargePage(QString str);  // bridge name fixed by the design
    void SendLoadArchive(QString str);         // bridge name fixed by the design

public:
    Q_INVOKABLE QString GetVersion(QString) { return "1"; }    // bridge name fixed by the design
    Q_INVOKABLE QString SetUserToken(QString) { return "1"; }  // bridge name fixed by the design
};

}  // namespace bench
