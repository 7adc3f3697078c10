#include "view/gameframe/portalbridge.h"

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

QString PortalBridge::SetConfigToTool(QString strParameter) { return m_view ? m_view->SetConfigToTool(strParameter) : QString("0"); }

QString PortalBridge::GetConfigFormTool(QString strParameter) { return m_view ? m_view->GetConfigFormTool(strParameter) : QString("0"); }

QString PortalBridge::GetMultiConfigFormTool(QString strParameter) { return m_view ? m_view->GetMultiConfigFormTool(strParameter) : QString("0"); }

QString PortalBridge::ApplyForConnect(QString strParameter) { return m_view ? m_view->ApplyForConnect(strParameter) : QString("0"); }

QString PortalBridge::CloseConnect(QString strParameter) { return m_view ? m_view->CloseConnect(strParameter) : QString("0"); }

QString PortalBridge::SetUserToken(QString strParameter) { return m_view ? m_view->SetUserToken(strParameter) : QString("0"); }

QString PortalBridge::SetCertificate(QString strParameter) { return m_view ? m_view->SetCertificate(strParameter) : QString("0"); }

QString PortalBridge::GetCertificate(QString strParameter) { return m_view ? m_view->GetCertificate(strParameter) : QString("0"); }

QString PortalBridge::AgreeApplyConnect(QString strParameter) { return m_view ? m_view->AgreeApplyConnect(strParameter) : QString("0"); }

QString PortalBridge::RefuseApplyConnect(QString strParameter) { return m_view ? m_view->RefuseApplyConnect(strParameter) : QString("0"); }

QString PortalBridge::PasswdVerify(QString strParameter) { return m_view ? m_view->PasswdVerify(strParameter) : QString("0"); }

QString PortalBridge::PasswdVerifyCancel(QString strParameter) { return m_view ? m_view->PasswdVerifyCancel(strParameter) : QString("0"); }

QString PortalBridge::UserLogout(QString strParameter) { return m_view ? m_view->UserLogout(strParameter) : QString("0"); }

QString PortalBridge::H5MsgToMs(QString strParameter) { return m_view ? m_view->H5MsgToMs(strParameter) : QString("0"); }

QString PortalBridge::GetProcessInfo() { return m_view ? m_view->GetProcessInfo() : QString("0"); }

QString PortalBridge::CreateRoom(QString strParameter) { return m_view ? m_view->CreateRoom(strParameter) : QString("0"); }

QString PortalBridge::ResetRoom(QString strParameter) { return m_view ? m_view->ResetRoom(strParameter) : QString("0"); }

QString PortalBridge::JoinGameRoom(QString strParameter) { return m_view ? m_view->JoinGameRoom(strParameter) : QString("0"); }

QString PortalBridge::QuitGameRoom(QString strParameter) { return m_view ? m_view->QuitGameRoom(strParameter) : QString("0"); }

QString PortalBridge::OutGameRoom(QString strParameter) { return m_view ? m_view->OutGameRoom(strParameter) : QString("0"); }

QString PortalBridge::CloseGameRoom(QString strParameter) { return m_view ? m_view->CloseGameRoom(strParameter) : QString("0"); }

QString PortalBridge::GetControlInfo(QString strParameter) { return m_view ? m_view->GetControlInfo(strParameter) : QString("0"); }

QString PortalBridge::SetControlInfo(QString strParameter) { return m_view ? m_view->SetControlInfo(strParameter) : QString("0"); }

QString PortalBridge::SqliteExec(QString strParameter) { return m_view ? m_view->SqliteExec(strParameter) : QString("0"); }

QString PortalBridge::SqliteExec2(QString strParameter) { return m_view ? m_view->SqliteExec2(strParameter) : QString("0"); }

QString PortalBridge::GetMsStatus() { return m_view ? m_view->GetMsStatus() : QString("0"); }

QString PortalBridge::ClearCache() { return m_view ? m_view->ClearCache() : QString("0"); }

QString PortalBridge::GetRoomGameStatus(QString strParameter) { return m_view ? m_view->GetRoomGameStatus(strParameter) : QString("0"); }

QString PortalBridge::SetAvatar(QString strParameter) { return m_view ? m_view->SetAvatar(strParameter) : QString("0"); }

QString PortalBridge::IsWin7() { return m_view ? m_view->IsWin7() : QString("0"); }

QString PortalBridge::PlayGame(QString strParameter) { return m_view ? m_view->PlayGame(strParameter) : QString("0"); }

QString PortalBridge::ReconGame(QString strParameter) { return m_view ? m_view->ReconGame(strParameter) : QString("0"); }

QString PortalBridge::TakeGame(QString strParameter) { return m_view ? m_view->TakeGame(strParameter) : QString("0"); }

QString PortalBridge::ToBrowser(QString strParameter) { return m_view ? m_view->ToBrowser(strParameter) : QString("0"); }

QString PortalBridge::ToDialog(QString strParameter) { return m_view ? m_view->ToDialog(strParameter) : QString("0"); }

QString PortalBridge::SetShortCut(QString strParameter) { return m_view ? m_view->SetShortCut(strParameter) : QString("0"); }

QString PortalBridge::GetMaxResolution(QString strParameter) { return m_view ? m_view->GetMaxResolution(strParameter) : QString("0"); }

QString PortalBridge::GetVersion(QString strParameter) { return m_view ? m_view->GetVersion(strParameter) : QString("0"); }

QString PortalBridge::ActivateKeyboard(QString strParameter) { return m_view ? m_view->ActivateKeyboard(strParameter) : QString("0"); }

QString PortalBridge::QueueCancel(QString strParameter) { return m_view ? m_view->QueueCancel(strParameter) : QString("0"); }

QString PortalBridge::QueueFinish(QString strParameter) { return m_view ? m_view->QueueFinish(strParameter) : QString("0"); }

QString PortalBridge::ExistsWindow(QString strParameter) { return m_view ? m_view->ExistsWindow(strParameter) : QString("0"); }

QString PortalBridge::ActivateWindow(QString strParameter) { return m_view ? m_view->ActivateWindow(strParameter) : QString("0"); }
