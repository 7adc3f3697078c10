/*
 * Stands between the portal page and the view: the view's signals go out to the page, and the
 * page's calls come in to the view. A call that needs a text passes through withText, which has
 * ArgumentText turn the JSON value into a text and then runs the matching GameWeb member. A call
 * whose argument does not matter tests the view itself and cannot be refused for what it was
 * given. The state shared by the calls is m_view, a QPointer that turns null once the view is
 * destroyed, so it is tested before each use.
 */
#include "view/gameframe/portalbridge.h"

#include <QVariant>

#include "tracery.h"

PortalBridge::PortalBridge(GameWeb* view) : QObject(view), m_view(view) {
    // Signal is connected to signal, so an emission by the view becomes an emission of the bridge
    // with the same arguments and no code in between. The page sees only what is listed here: a
    // new signal of the view needs a declaration with matching arguments in the header and a line
    // in this list.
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
    // The connections use Qt's default type: emitted on the bridge's own thread, a signal passes
    // straight through. From another thread it would be queued, and then T_UPDATE,
    // T_GameCloudParam and E_GAMECLOUD_TYPE must be known to Qt's meta-type system for the
    // arguments to be copied.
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
    // Exactly one output is written: *text when the result is true, *kind when it is false.
    // Callers rely on *text staying as it was after a false. The names put in *kind are string
    // literals, so the pointer stays valid after the return.
    switch (argument.type()) {
        case QJsonValue::String:
            *text = argument.toString();
            return true;
        // Numbers and truth values go through QVariant because QJsonValue::toString() gives an
        // empty string for anything but a string. So 5 becomes "5" and true becomes "true".
        case QJsonValue::Double:
        case QJsonValue::Bool:
            *text = argument.toVariant().toString();
            return true;
        case QJsonValue::Null:
            // Null counts as a given argument, so the view is called with an empty text; this is
            // how it differs from an argument left out, which is refused below.
            text->clear();
            return true;
        case QJsonValue::Object:
            *kind = "an object";
            return false;
        case QJsonValue::Array:
            *kind = "an array";
            return false;
        case QJsonValue::Undefined:
            // Leaves the switch for the shared ending below, which also covers a type value
            // outside the listed cases.
            break;
    }
    *kind = "nothing";
    return false;
}

}  // namespace

QString PortalBridge::textOrEmpty(const QJsonValue& argument) {
    QString text;
    const char* kind = "";
    // The result is ignored on purpose: on false the text has not been touched and is still empty,
    // which is the answer wanted here. Nothing is logged, unlike in withText.
    ArgumentText(argument, &text, &kind);
    return text;
}

// The order matters: the view is tested first, so a call after its end gives "0" without a log
// line, and the argument is converted before the view is involved.
QString PortalBridge::withText(const char* method, const QJsonValue& argument, QString (GameWeb::*call)(QString)) {
    if (!m_view) return "0";
    QString text;
    const char* kind = "";
    if (!ArgumentText(argument, &text, &kind)) {
        // Names the method and the kind of argument but not its content, so what the page passed
        // to calls such as SetUserToken or PasswdVerify does not reach the log from here.
        LOG_ERROR("bridge call %s refused: its argument is %s, not a text", method, kind);
        return "0";
    }
    // The member pointer is applied to the raw pointer from data(), since QPointer offers no ->*
    // of its own. It fits only members that take one QString by value and return a QString; a view
    // method of another shape needs its own forwarding.
    return (m_view.data()->*call)(text);
}

// The pattern of most methods here: the name in quotes serves the log line alone, while the member
// pointer decides what runs. The compiler does not compare the two, so keep them in step when
// adding or renaming a method.
QString PortalBridge::SetConfigToTool(const QJsonValue& argument) {
    return withText("SetConfigToTool", argument, &GameWeb::SetConfigToTool);
}

QString PortalBridge::GetConfigFormTool(const QJsonValue& argument) {
    return withText("GetConfigFormTool", argument, &GameWeb::GetConfigFormTool);
}

QString PortalBridge::GetMultiConfigFormTool(const QJsonValue& argument) {
    return withText("GetMultiConfigFormTool", argument, &GameWeb::GetMultiConfigFormTool);
}

QString PortalBridge::ApplyForConnect(const QJsonValue& argument) {
    return withText("ApplyForConnect", argument, &GameWeb::ApplyForConnect);
}

QString PortalBridge::CloseConnect(const QJsonValue& argument) {
    return withText("CloseConnect", argument, &GameWeb::CloseConnect);
}

QString PortalBridge::SetUserToken(const QJsonValue& argument) {
    return withText("SetUserToken", argument, &GameWeb::SetUserToken);
}

QString PortalBridge::SetCertificate(const QJsonValue& argument) {
    return withText("SetCertificate", argument, &GameWeb::SetCertificate);
}

// A getter needs an argument as well: GetCertificate() with nothing is answered "0" here, while
// GetCertificate(null) reaches the view with an empty text.
QString PortalBridge::GetCertificate(const QJsonValue& argument) {
    return withText("GetCertificate", argument, &GameWeb::GetCertificate);
}

QString PortalBridge::AgreeApplyConnect(const QJsonValue& argument) {
    return withText("AgreeApplyConnect", argument, &GameWeb::AgreeApplyConnect);
}

QString PortalBridge::RefuseApplyConnect(const QJsonValue& argument) {
    return withText("RefuseApplyConnect", argument, &GameWeb::RefuseApplyConnect);
}

QString PortalBridge::PasswdVerify(const QJsonValue& argument) {
    return withText("PasswdVerify", argument, &GameWeb::PasswdVerify);
}

QString PortalBridge::PasswdVerifyCancel(const QJsonValue& argument) {
    return withText("PasswdVerifyCancel", argument, &GameWeb::PasswdVerifyCancel);
}

QString PortalBridge::UserLogout(const QJsonValue& argument) {
    return withText("UserLogout", argument, &GameWeb::UserLogout);
}

QString PortalBridge::H5MsgToMs(const QJsonValue& argument) {
    return withText("H5MsgToMs", argument, &GameWeb::H5MsgToMs);
}

// The parameter is unnamed because it is not read. It has to stay in the signature so that a page
// passing something still finds a method to call.
QString PortalBridge::GetProcessInfo(const QJsonValue&) { return m_view ? m_view->GetProcessInfo() : QString("0"); }

QString PortalBridge::CreateRoom(const QJsonValue& argument) {
    return withText("CreateRoom", argument, &GameWeb::CreateRoom);
}

QString PortalBridge::ResetRoom(const QJsonValue& argument) {
    return withText("ResetRoom", argument, &GameWeb::ResetRoom);
}

QString PortalBridge::JoinGameRoom(const QJsonValue& argument) {
    return withText("JoinGameRoom", argument, &GameWeb::JoinGameRoom);
}

QString PortalBridge::QuitGameRoom(const QJsonValue& argument) {
    return withText("QuitGameRoom", argument, &GameWeb::QuitGameRoom);
}

QString PortalBridge::OutGameRoom(const QJsonValue& argument) {
    return withText("OutGameRoom", argument, &GameWeb::OutGameRoom);
}

QString PortalBridge::CloseGameRoom(const QJsonValue& argument) {
    return withText("CloseGameRoom", argument, &GameWeb::CloseGameRoom);
}

QString PortalBridge::GetControlInfo(const QJsonValue& argument) {
    return withText("GetControlInfo", argument, &GameWeb::GetControlInfo);
}

QString PortalBridge::SetControlInfo(const QJsonValue& argument) {
    return withText("SetControlInfo", argument, &GameWeb::SetControlInfo);
}

QString PortalBridge::SqliteExec(const QJsonValue& argument) {
    return withText("SqliteExec", argument, &GameWeb::SqliteExec);
}

QString PortalBridge::SqliteExec2(const QJsonValue& argument) {
    return withText("SqliteExec2", argument, &GameWeb::SqliteExec2);
}

QString PortalBridge::GetMsStatus(const QJsonValue&) { return m_view ? m_view->GetMsStatus() : QString("0"); }

QString PortalBridge::ClearCache(const QJsonValue&) { return m_view ? m_view->ClearCache() : QString("0"); }

QString PortalBridge::GetRoomGameStatus(const QJsonValue& argument) {
    return withText("GetRoomGameStatus", argument, &GameWeb::GetRoomGameStatus);
}

QString PortalBridge::SetAvatar(const QJsonValue& argument) {
    return withText("SetAvatar", argument, &GameWeb::SetAvatar);
}

QString PortalBridge::IsWin7(const QJsonValue&) { return m_view ? m_view->IsWin7() : QString("0"); }

// LaunchWire reads the text of a JSON object, so the page has to serialise its launch request
// first. Passed as a JavaScript object it arrives as QJsonValue::Object and is refused here. The
// same holds for ReconGame and TakeGame.
QString PortalBridge::PlayGame(const QJsonValue& argument) {
    return withText("PlayGame", argument, &GameWeb::PlayGame);
}

QString PortalBridge::ReconGame(const QJsonValue& argument) {
    return withText("ReconGame", argument, &GameWeb::ReconGame);
}

QString PortalBridge::TakeGame(const QJsonValue& argument) {
    return withText("TakeGame", argument, &GameWeb::TakeGame);
}

QString PortalBridge::ToBrowser(const QJsonValue& argument) {
    return withText("ToBrowser", argument, &GameWeb::ToBrowser);
}

QString PortalBridge::ToDialog(const QJsonValue& argument) {
    return withText("ToDialog", argument, &GameWeb::ToDialog);
}

// Uses textOrEmpty instead of withText, so an object, an array or a missing argument still reaches
// the view, as an empty text.
QString PortalBridge::SetShortCut(const QJsonValue& argument) {
    return m_view ? m_view->SetShortCut(textOrEmpty(argument)) : QString("0");
}

QString PortalBridge::GetMaxResolution(const QJsonValue& argument) {
    return m_view ? m_view->GetMaxResolution(textOrEmpty(argument)) : QString("0");
}

QString PortalBridge::GetVersion(const QJsonValue& argument) {
    return m_view ? m_view->GetVersion(textOrEmpty(argument)) : QString("0");
}

// Unlike ActivateWindow below, this one goes through withText and refuses a call without an
// argument.
QString PortalBridge::ActivateKeyboard(const QJsonValue& argument) {
    return withText("ActivateKeyboard", argument, &GameWeb::ActivateKeyboard);
}

QString PortalBridge::QueueCancel(const QJsonValue& argument) {
    return withText("QueueCancel", argument, &GameWeb::QueueCancel);
}

QString PortalBridge::QueueFinish(const QJsonValue& argument) {
    return withText("QueueFinish", argument, &GameWeb::QueueFinish);
}

QString PortalBridge::ExistsWindow(const QJsonValue& argument) {
    return m_view ? m_view->ExistsWindow(textOrEmpty(argument)) : QString("0");
}

QString PortalBridge::ActivateWindow(const QJsonValue& argument) {
    return m_view ? m_view->ActivateWindow(textOrEmpty(argument)) : QString("0");
}
