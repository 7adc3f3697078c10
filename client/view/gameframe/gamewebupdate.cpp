// GameWeb's update check: the worker that asks the back end for a new
// version and hands an offer to the main window.

#include "view/gameframe/gameweb.h"

#include "config/config.h"
#include "other/algorithm.h"
#include "other/appinit.h"
#include "other/appmessagebox.h"
#include "other/appversion.h"
#include "other/ciphersettings.h"
#include "other/displaysettings.h"
#include "other/httpclient.h"
#include "other/systeminfo.h"
#include "registry.h"
#include "tracery.h"
#include "view/gameframe/gamewebshared.h"
#include "view/gameframe/portalwire.h"
#include "view/gameframe/updatewire.h"

using namespace gamewebshared;

// ---------------------------------------------------------------------------
// Update check

void GameWeb::checkUpdateThread() {
    const long long intervalMs =
        UpdateWire::intervalMs(Config::instance().getValue(false, "Other", "update", "3600000"));
    const long long stepCount = intervalMs / 100;
    // The counter starts high so that the first check comes at once with
    // the default interval; later checks wait the whole interval.
    long long counter = 36000;
    for (;;) {
        if (m_bStopUpdate) return;
        ++counter;
        if (counter < stepCount && waitSteps(static_cast<int>(stepCount - counter), m_bStopUpdate)) return;
        counter = 0;
        T_UPDATE stUpdate;
        if (!getUpdateInfo(stUpdate)) continue;
        std::string registryCode;
        win::Registry::GetString(kTervaneToolsKey, "Code", &registryCode);
        if (!registryCode.empty()) LOG_TRACE("read code from key. code = %s", registryCode.c_str());  // log text fixed by the design
        const int ownCode = UpdateWire::leadingInt(GetVersionCode());
        const int installed = UpdateWire::installedCode(registryCode, ownCode);
        if (!UpdateWire::isNewer(stUpdate.version_code, installed)) continue;
        const QString name = UpdateWire::installerFileName(QString::fromStdString(stUpdate.version_url));
        if (name.isEmpty() || m_strSetupPath.isEmpty()) {
            LOG_ERROR("update version url is refused: %s", stUpdate.version_url.c_str());
            continue;
        }
        const QString filePath = m_strSetupPath + name;
        LOG_TRACE("update file path = %s", filePath.toUtf8().constData());  // log text fixed by the design
        emit signNotifyUpdate(stUpdate, filePath);
    }
}

bool GameWeb::getUpdateInfo(T_UPDATE& stUpdate) {
    const WorkerCopy copy = workerCopy();
    const T_DeviceInfo& device = copy.device;
    const std::string url = m_strUpdateUrl.toStdString() + "/api/version/retval";
    LOG_TRACE("get update data url : %s", url.c_str());  // log text fixed by the design
    LOG_TRACE("get update data sn : %s", device.sn.c_str());  // log text fixed by the design
    if (!UpdateWire::isAllowedUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode))) {
        LOG_ERROR("update url is refused: only https, or http to a loopback address");
        return false;
    }
    const UpdateWire::Form form = UpdateWire::requestForm(device);
    LogForm("--------------------- update info info ----------------------",
            "---------------------update info end ----------------------", form);
    std::string body;
    std::string received;
    if (!postWorkerForm(url, form, device, &body, &received)) return false;
    if (body.empty()) {
        LOG_ERROR("post update response is error: %s", tracery::Excerpt(received).c_str());  // log text fixed by the design
        return false;
    }
    if (HttpClient::logWrites(0)) {
        // Log text fixed by the design.
        LOG_TRACE("post update response : %s", HttpClient::replyExcerpt(body, &PortalWire::maskReply).c_str());
    }
    UpdateWire::LogLines log;
    const bool ok = UpdateWire::parseReply(body, &stUpdate, log);
    LogLines(log);
    return ok;
}
