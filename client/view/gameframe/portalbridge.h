// The object that the portal page sees as "interactObj": the portal view's
// signals and page-callable methods, and nothing else. The web channel
// publishes every property of the object it is given; the view itself, a
// widget, would offer the page every widget property (most without a notify
// signal, each one warned about), so the channel gets this small
// object instead.
//
// Every method forwards to the view, which keeps the rules (the origin check,
// the answers); the view's signals are re-emitted here in the same order.
// With the view gone every method answers "0".
//
// Threads: the GUI thread only (the web channel calls on it). Lifetime: a
// child of the view, so it never outlives it; the view deregisters it from
// the channel in its destructor.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "view/gameframe/gameweb.h"

class PortalBridge : public QObject {
    Q_OBJECT

public:
    explicit PortalBridge(GameWeb* view);
    ~PortalBridge() override;

signals:
    void SendH5Msg(QString str);
    void GameOut(QString str);
    void QueueInfo(QString str);
    void SendLaunchRechargePage(QString str);
    void SendLoadArchive(QString str);
    void signShowNewsTip(QString content, bool bClose);
    void signGetUserInfo();
    void signSetGlobalShortCut(uint key);
    void signAdvertisingInfo(QStringList info);
    void signActiveShow();
    void signAdminDeviceLogout();
    void signNotifyUpdate(T_UPDATE stUpdate, QString filePath);
    void signInitGameCloud(QString token);
    void signPlayGame(T_GameCloudParam stGameCloudParam, E_GAMECLOUD_TYPE eGameType);
    void signQueueFinish(QString playQueueId);

public:
    Q_INVOKABLE QString SetConfigToTool(QString strParameter);
    Q_INVOKABLE QString GetConfigFormTool(QString strParameter);
    Q_INVOKABLE QString GetMultiConfigFormTool(QString strParameter);
    Q_INVOKABLE QString ApplyForConnect(QString strParameter);
    Q_INVOKABLE QString CloseConnect(QString strParameter);
    Q_INVOKABLE QString SetUserToken(QString strParameter);
    Q_INVOKABLE QString SetCertificate(QString strParameter);
    Q_INVOKABLE QString GetCertificate(QString strParameter);
    Q_INVOKABLE QString AgreeApplyConnect(QString strParameter);
    Q_INVOKABLE QString RefuseApplyConnect(QString strParameter);
    Q_INVOKABLE QString PasswdVerify(QString strParameter);
    Q_INVOKABLE QString PasswdVerifyCancel(QString strParameter);
    Q_INVOKABLE QString UserLogout(QString strParameter);
    Q_INVOKABLE QString H5MsgToMs(QString strParameter);
    Q_INVOKABLE QString GetProcessInfo();
    Q_INVOKABLE QString CreateRoom(QString strParameter);
    Q_INVOKABLE QString ResetRoom(QString strParameter);
    Q_INVOKABLE QString JoinGameRoom(QString strParameter);
    Q_INVOKABLE QString QuitGameRoom(QString strParameter);
    Q_INVOKABLE QString OutGameRoom(QString strParameter);
    Q_INVOKABLE QString CloseGameRoom(QString strParameter);
    Q_INVOKABLE QString GetControlInfo(QString strParameter);
    Q_INVOKABLE QString SetControlInfo(QString strParameter);
    Q_INVOKABLE QString SqliteExec(QString strParameter);
    Q_INVOKABLE QString SqliteExec2(QString strParameter);
    Q_INVOKABLE QString GetMsStatus();
    Q_INVOKABLE QString ClearCache();
    Q_INVOKABLE QString GetRoomGameStatus(QString strParameter);
    Q_INVOKABLE QString SetAvatar(QString strParameter);
    Q_INVOKABLE QString IsWin7();
    Q_INVOKABLE QString PlayGame(QString strParameter);
    Q_INVOKABLE QString ReconGame(QString strParameter);
    Q_INVOKABLE QString TakeGame(QString strParameter);
    Q_INVOKABLE QString ToBrowser(QString strParameter);
    Q_INVOKABLE QString ToDialog(QString strParameter);
    Q_INVOKABLE QString SetShortCut(QString strParameter);
    Q_INVOKABLE QString GetMaxResolution(QString strParameter);
    Q_INVOKABLE QString GetVersion(QString strParameter);
    Q_INVOKABLE QString ActivateKeyboard(QString strParameter);
    Q_INVOKABLE QString QueueCancel(QString strParameter);
    Q_INVOKABLE QString QueueFinish(QString strParameter);
    Q_INVOKABLE QString ExistsWindow(QString strParameter);
    Q_INVOKABLE QString ActivateWindow(QString strParameter);

private:
    QPointer<GameWeb> m_view;
};
