// CGameClient as the host of its drive sharing (CDriveShare::Host): the
// guards of KQ_LoadUpan / KQ_UnLoadUpan, status events, start parameters and
// the drive mapping messages to the game machine.
#include "GameClient.h"
#include "GameSshd.h"

#include "SdkStatus.h"
#include "SignalMessages.h"
#include "tracery.h"

int CGameClient::DriveShareGuard() {
    if (!m_bLoggedIn) {
        LOG_ERROR("Channel has not been initialized");  // log text fixed by the design
        return CDriveShare::kNotInitialised;
    }
    if (m_bStopRequested) {
        LOG_ERROR("The game has not quit, cannot restart the game");  // log text fixed by the design
        return CDriveShare::kStopRequested;
    }
    if (!m_bConnected) {
        LOG_ERROR("The game connection is not fully established");  // log text fixed by the design
        return CDriveShare::kLinkNotConnected;
    }
    if (!RequireMsConnected()) return CDriveShare::kNoMessageServer;
    return 0;
}

void CGameClient::DriveShareStatus(int code, int variant, const std::string& text) {
    RaiseStatus(code, variant, 0, text.empty() ? nullptr : text.c_str());
}

void CGameClient::DriveShareParams(std::string* shareIp, std::string* shareToken, std::string* scId) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    *shareIp = m_bGameParams ? m_params.shareIp : std::string();
    *shareToken = m_bGameParams ? m_params.shareToken : std::string();
    *scId = ScIdHeld();
}

int CGameClient::DriveShareService(bool install) { return CGameSshd::GetInstance()->UpanServer(install); }

T_ShareAccount CGameClient::DriveShareAccount() { return CGameSshd::GetInstance()->EnsureRunning(); }

bool CGameClient::SendDriveMapping(const std::string& config, const std::string& ip, int port, const std::string& user,
                                   const std::string& password) {
    std::string text;
    if (!signalmsg::BuildDirMapping(GetDeviceSerial(), GetGlKey(), config, ip, port, user, password, &text)) {
        LOG_ERROR("the drive mapping does not fit its message");
        return false;
    }
    if (!m_ms.Exists() || SendSignal(text) != 0) return false;
    LOG_INFO("send: DirMapping %s:%d (password masked)", ip.c_str(), port);
    return true;
}

bool CGameClient::SendDriveUnmapping(const std::string& config) {
    std::string text;
    if (!signalmsg::BuildDelMapping(GetDeviceSerial(), GetGlKey(), config, &text)) {
        LOG_ERROR("the drive unmapping does not fit its message");
        return false;
    }
    if (!m_ms.Exists() || SendSignal(text) != 0) return false;
    LOG_INFO("send: %s", text.c_str());  // log text fixed by the design
    return true;
}
