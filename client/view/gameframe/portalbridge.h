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
// The page may call a method with any JSON value, or with none: each method
// takes a QJsonValue and may be called without one, so that the web channel
// finds a method to call and converts nothing (a QString parameter made it
// warn and leave the page without an answer for an object, an array or a
// missing argument). A method that takes a text is given a text as it
// stands, a number or truth value in its text form (as the channel converted
// them) and null as an empty text; an object, an array or no argument is
// refused with "0" and a log line, and the view never sees the call. A method
// that reads no argument (SetShortCut, GetMaxResolution, GetVersion,
// ExistsWindow, ActivateWindow and those that take none) answers as usual
// whatever came.
//
// Threads: the GUI thread only (the web channel calls on it). Lifetime: a
// child of the view, so it never outlives it; the view deregisters it from
// the channel in its destructor.
#pragma once

#include <QJsonValue>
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
    Q_INVOKABLE QString SetConfigToTool(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString GetConfigFormTool(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString GetMultiConfigFormTool(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString ApplyForConnect(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString CloseConnect(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString SetUserToken(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString SetCertificate(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString GetCertificate(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString AgreeApplyConnect(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString RefuseApplyConnect(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString PasswdVerify(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString PasswdVerifyCancel(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString UserLogout(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString H5MsgToMs(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString GetProcessInfo(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString CreateRoom(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString ResetRoom(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString JoinGameRoom(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString QuitGameRoom(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString OutGameRoom(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString CloseGameRoom(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString GetControlInfo(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString SetControlInfo(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString SqliteExec(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString SqliteExec2(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString GetMsStatus(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString ClearCache(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString GetRoomGameStatus(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString SetAvatar(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString IsWin7(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString PlayGame(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString ReconGame(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString TakeGame(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString ToBrowser(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString ToDialog(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString SetShortCut(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString GetMaxResolution(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString GetVersion(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString ActivateKeyboard(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString QueueCancel(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString QueueFinish(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString ExistsWindow(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));
    Q_INVOKABLE QString ActivateWindow(const QJsonValue& argument = QJsonValue(QJsonValue::Undefined));

private:
    // A method that takes a text: the argument as its text (see
    // ArgumentText), or "0" and a log line when it is none.
    QString withText(const char* method, const QJsonValue& argument, QString (GameWeb::*call)(QString));
    // A method that does not read its argument: its text, or an empty text
    // when it is none.
    static QString textOrEmpty(const QJsonValue& argument);

    QPointer<GameWeb> m_view;
};
