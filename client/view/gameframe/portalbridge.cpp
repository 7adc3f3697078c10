#include "view/gameframe/portalbridge.h"

#include <QVariant>

#include "tracery.h"

// The parameters behind KQ_PORTAL_MORE_ARGUMENTS, and their names.
#define KQ_PORTAL_MORE_PARAMETERS                                                                             \
    const QJsonValue& a2, const QJsonValue& a3, const QJsonValue& a4, const QJsonValue& a5, const QJsonValue& a6, \
        const QJsonValue& a7, const QJsonValue& a8, const QJsonValue& a9, const QJsonValue& a10
#define KQ_PORTAL_MORE {&a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10}

PortalBridge::PortalBridge(GameWeb* view) : QObject(view), m_view(view) {
    connect(view, &GameWeb::SendH5Msg, this, &PortalBridge::SendH5Msg);
    connect(view, &GameWeb::GameOut, this, &PortalBridge::GameOut);
    connect(view, &GameWeb::QueueInfo, this, &PortalBridge::QueueInfo);
    connect(view, &GameWeb::SendLaunchRechargePage, this, &PortalBridge::SendLaunchRechargePage);
    connect(view, &GameWeb::SendLoadArchive, this, &PortalBridge::SendLoadArchive);
    connect(view, &GameWeb::signShowNewsTip, this, &PortalBridge::signShowNewsTip);
    connect(view, &GameWeb::signGetUserInfo, this, &PortalBridge::signGetUserInfo);
    connect(view, &GameWeb::signSetGlobalShortCut, this, &PortalBridge::signSetGlobalShortCut);
    connect(view, &GameWeb::signAdvertisingInfo, this, &PortalBridge::signAdvertisingInfo);
    connect(view, &GameWeb::signActiveShow, this, &PortalBridge::signActiveShow);
    connect(view, &GameWeb::signAdminDeviceLogout, this, &PortalBridge::signAdminDeviceLogout);
    connect(view, &GameWeb::signNotifyUpdate, this, &PortalBridge::signNotifyUpdate);
    connect(view, &GameWeb::signInitGameCloud, this, &PortalBridge::signInitGameCloud);
    connect(view, &GameWeb::signPlayGame, this, &PortalBridge::signPlayGame);
    connect(view, &GameWeb::signQueueFinish, this, &PortalBridge::signQueueFinish);
}

PortalBridge::~PortalBridge() {}

namespace {

// The page's argument as a text: false for an object, an array or no
// argument at all (`kind` then names it).
bool ArgumentText(const QJsonValue& argument, QString* text, const char** kind) {
    switch (argument.type()) {
        case QJsonValue::String:
            *text = argument.toString();
            return true;
        case QJsonValue::Double:
        case QJsonValue::Bool:
            *text = argument.toVariant().toString();
            return true;
        case QJsonValue::Null:
            text->clear();
            return true;
        case QJsonValue::Object:
            *kind = "an object";
            return false;
        case QJsonValue::Array:
            *kind = "an array";
            return false;
        case QJsonValue::Undefined:
            break;
    }
    *kind = "nothing";
    return false;
}

}  // namespace

QString PortalBridge::textOrEmpty(const QJsonValue& argument) {
    QString text;
    const char* kind = "";
    ArgumentText(argument, &text, &kind);
    return text;
}

int PortalBridge::Given(const QJsonValue& argument, std::initializer_list<const QJsonValue*> more) {
    int given = argument.isUndefined() ? 0 : 1;
    int at = 2;
    for (const QJsonValue* value : more) {
        if (!value->isUndefined()) given = at;
        ++at;
    }
    return given;
}

bool PortalBridge::TooMany(const char* method, int given) {
    if (given <= 1) return false;
    LOG_ERROR("bridge call %s refused: %d arguments, it takes at most one", method, given);
    return true;
}

QString PortalBridge::withText(const char* method, const QJsonValue& argument, int given,
                               QString (GameWeb::*call)(QString)) {
    if (TooMany(method, given)) return "0";
    if (!m_view) return "0";
    QString text;
    const char* kind = "";
    if (!ArgumentText(argument, &text, &kind)) {
        LOG_ERROR("bridge call %s refused: its argument is %s, not a text", method, kind);
        return "0";
    }
    return (m_view.data()->*call)(text);
}

QString PortalBridge::SetConfigToTool(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("SetConfigToTool", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::SetConfigToTool);
}

QString PortalBridge::GetConfigFormTool(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("GetConfigFormTool", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::GetConfigFormTool);
}

QString PortalBridge::GetMultiConfigFormTool(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("GetMultiConfigFormTool", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::GetMultiConfigFormTool);
}

QString PortalBridge::ApplyForConnect(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("ApplyForConnect", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::ApplyForConnect);
}

QString PortalBridge::CloseConnect(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("CloseConnect", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::CloseConnect);
}

QString PortalBridge::SetUserToken(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("SetUserToken", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::SetUserToken);
}

QString PortalBridge::SetCertificate(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("SetCertificate", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::SetCertificate);
}

QString PortalBridge::GetCertificate(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("GetCertificate", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::GetCertificate);
}

QString PortalBridge::AgreeApplyConnect(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("AgreeApplyConnect", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::AgreeApplyConnect);
}

QString PortalBridge::RefuseApplyConnect(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("RefuseApplyConnect", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::RefuseApplyConnect);
}

QString PortalBridge::PasswdVerify(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("PasswdVerify", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::PasswdVerify);
}

QString PortalBridge::PasswdVerifyCancel(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("PasswdVerifyCancel", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::PasswdVerifyCancel);
}

QString PortalBridge::UserLogout(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("UserLogout", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::UserLogout);
}

QString PortalBridge::H5MsgToMs(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("H5MsgToMs", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::H5MsgToMs);
}

QString PortalBridge::GetProcessInfo(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    if (TooMany("GetProcessInfo", Given(argument, KQ_PORTAL_MORE))) return "0";
    return m_view ? m_view->GetProcessInfo() : QString("0");
}

QString PortalBridge::CreateRoom(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("CreateRoom", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::CreateRoom);
}

QString PortalBridge::ResetRoom(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("ResetRoom", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::ResetRoom);
}

QString PortalBridge::JoinGameRoom(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("JoinGameRoom", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::JoinGameRoom);
}

QString PortalBridge::QuitGameRoom(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("QuitGameRoom", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::QuitGameRoom);
}

QString PortalBridge::OutGameRoom(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("OutGameRoom", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::OutGameRoom);
}

QString PortalBridge::CloseGameRoom(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("CloseGameRoom", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::CloseGameRoom);
}

QString PortalBridge::GetControlInfo(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("GetControlInfo", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::GetControlInfo);
}

QString PortalBridge::SetControlInfo(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("SetControlInfo", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::SetControlInfo);
}

QString PortalBridge::SqliteExec(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("SqliteExec", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::SqliteExec);
}

QString PortalBridge::SqliteExec2(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("SqliteExec2", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::SqliteExec2);
}

QString PortalBridge::GetMsStatus(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    if (TooMany("GetMsStatus", Given(argument, KQ_PORTAL_MORE))) return "0";
    return m_view ? m_view->GetMsStatus() : QString("0");
}

QString PortalBridge::ClearCache(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    if (TooMany("ClearCache", Given(argument, KQ_PORTAL_MORE))) return "0";
    return m_view ? m_view->ClearCache() : QString("0");
}

QString PortalBridge::GetRoomGameStatus(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("GetRoomGameStatus", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::GetRoomGameStatus);
}

QString PortalBridge::SetAvatar(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("SetAvatar", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::SetAvatar);
}

QString PortalBridge::IsWin7(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    if (TooMany("IsWin7", Given(argument, KQ_PORTAL_MORE))) return "0";
    return m_view ? m_view->IsWin7() : QString("0");
}

QString PortalBridge::PlayGame(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("PlayGame", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::PlayGame);
}

QString PortalBridge::ReconGame(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("ReconGame", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::ReconGame);
}

QString PortalBridge::TakeGame(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("TakeGame", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::TakeGame);
}

QString PortalBridge::ToBrowser(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("ToBrowser", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::ToBrowser);
}

QString PortalBridge::ToDialog(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("ToDialog", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::ToDialog);
}

QString PortalBridge::SetShortCut(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    if (TooMany("SetShortCut", Given(argument, KQ_PORTAL_MORE))) return "0";
    return m_view ? m_view->SetShortCut(textOrEmpty(argument)) : QString("0");
}

QString PortalBridge::GetMaxResolution(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    if (TooMany("GetMaxResolution", Given(argument, KQ_PORTAL_MORE))) return "0";
    return m_view ? m_view->GetMaxResolution(textOrEmpty(argument)) : QString("0");
}

QString PortalBridge::GetVersion(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    if (TooMany("GetVersion", Given(argument, KQ_PORTAL_MORE))) return "0";
    return m_view ? m_view->GetVersion(textOrEmpty(argument)) : QString("0");
}

QString PortalBridge::ActivateKeyboard(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("ActivateKeyboard", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::ActivateKeyboard);
}

QString PortalBridge::QueueCancel(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("QueueCancel", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::QueueCancel);
}

QString PortalBridge::QueueFinish(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    return withText("QueueFinish", argument, Given(argument, KQ_PORTAL_MORE), &GameWeb::QueueFinish);
}

QString PortalBridge::ExistsWindow(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    if (TooMany("ExistsWindow", Given(argument, KQ_PORTAL_MORE))) return "0";
    return m_view ? m_view->ExistsWindow(textOrEmpty(argument)) : QString("0");
}

QString PortalBridge::ActivateWindow(const QJsonValue& argument, KQ_PORTAL_MORE_PARAMETERS) {
    if (TooMany("ActivateWindow", Given(argument, KQ_PORTAL_MORE))) return "0";
    return m_view ? m_view->ActivateWindow(textOrEmpty(argument)) : QString("0");
}
