// GameWeb's JavaScript bridge: the methods the portal page calls on
// "interactObj", the configuration bridge's reads and writes among them.

#include "view/gameframe/gameweb.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QPointer>
#include <QVariant>
#include <QWebEngineProfile>

#include "config/config.h"
#include "dataprotection.h"
#include "other/algorithm.h"
#include "other/appinit.h"
#include "other/appmessagebox.h"
#include "other/ciphersettings.h"
#include "other/displaysettings.h"
#include "other/httpclient.h"
#include "other/processfunc.h"
#include "other/stringfunc.h"
#include "other/systeminfo.h"
#include "registry.h"
#include "tracery.h"
#include "view/gameframe/configbridge.h"
#include "view/gameframe/gamewebpage.h"
#include "view/gameframe/gamewebshared.h"
#include "view/gameframe/portalwire.h"
#include "view/gamewidget/gamecloud.h"

using namespace gamewebshared;

namespace {

const char kParamError[] = "参数错误";
// Tip of a setting or token that the store could not write.
const char kStoreFailed[] = "保存失败";
// Indices of the configuration and token codes beyond the argument checks:
// a key outside the known ones, a content the files cannot hold, a write the
// store refused (family * 1000 + index).
constexpr int kKeyRefusedIndex = 6;
// With family 101 these three give 101006, 101007 and 101008. The argument checks of the
// configuration methods end at index 5, so a new check there must not go beyond it, or two
// failures would share a code.
constexpr int kContentRefusedIndex = 7;
constexpr int kStoreFailedIndex = 8;

// A bridge argument read as a JSON object. On failure: the failure text for
// the page ("参数错误" or "参数错误-<parser error>") and the log line.
enum class ArgResult { Object, NotObject, NotJson };
// Fills `object` only on success and `failure` only on failure, so a caller must look at the
// result before it uses either.
ArgResult ParseArgument(const QString& parameter, QJsonObject& object, QString& failure) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(parameter.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        // The number is the parser's own error value: an object cut off before its closing brace
        // gives "参数错误-1", since QJsonParseError::UnterminatedObject is 1.
        failure = QString("%1-%2").arg(QString::fromUtf8(kParamError)).arg(static_cast<int>(error.error));
        return ArgResult::NotJson;
    }
    // Reached by text that is valid JSON but holds something other than an object at its top, such
    // as an array.
    if (!doc.isObject()) {
        failure = QString::fromUtf8(kParamError);
        return ArgResult::NotObject;
    }
    object = doc.object();
    return ArgResult::Object;
}

// A member's text through its variant form (strings as they stand, numbers
// and booleans in their text form).
QString TextMember(const QJsonObject& object, const char* key) { return object.value(key).toVariant().toString(); }

}  // namespace

// ---------------------------------------------------------------------------
// Bridge

bool GameWeb::bridgeAllowed(const char* method) const {
    // The address is read afresh at each call, so a page that has moved away from the portal is
    // refused even while the attached flag is still set.
    const QUrl url = m_pPage != nullptr ? m_pPage->url() : QUrl();
    if (m_bBridgeAttached && PortalWire::sameOrigin(m_netUrl, url)) return true;
    // User info and query are cut from the logged address, since either can carry credentials.
    LOG_ERROR("bridge call %s refused: the page is not the portal (%s)", method,
              url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toUtf8().constData());
    return false;
}

// `format` is used as the log's format string, so it must hold exactly one %s for the excerpt. The
// answer is "0" whether the call was refused or logged, so the page cannot tell the two apart.
QString GameWeb::logOnly(const char* method, const QString& parameter, const char* format) {
    if (!bridgeAllowed(method)) return "0";
    if (format != nullptr) {
        LOG_TRACE(format, PageExcerpt(parameter).c_str());
    } else {
        LOG_TRACE("%s : %s", method, PageExcerpt(parameter).c_str());
    }
    return "0";
}

// The text is logged even when no channel is attached; only the signal depends on the channel. A
// caller therefore need not check the bridge first, but must not count on the page having received
// the message.
void GameWeb::sendH5ErrorMsg(QString code, QString text) {
    const QString message = PortalWire::h5ErrorMsg(code, text);
    LOG_ERROR("send h5 error msg: %s", message.toUtf8().constData());
    if (m_bBridgeAttached) emit SendH5Msg(message);
}

void GameWeb::sendH5Tips(QString text) {
    const QString message = PortalWire::h5Tips(text);
    LOG_TRACE("send h5 msg: %s", message.toUtf8().constData());
    if (m_bBridgeAttached) emit SendH5Msg(message);
}

// Unlike the other senders this one leaves no log line, and it builds the message only when the
// channel is attached.
void GameWeb::sendNetStatus(QString text) {
    if (m_bBridgeAttached) emit SendH5Msg(PortalWire::netStatus(text));
}

void GameWeb::sendGameOut(QString con_type, QString sc_id) {
    const QString message = PortalWire::gameOut(con_type, sc_id);
    LOG_TRACE("send game out: %s", message.toUtf8().constData());
    if (m_bBridgeAttached) emit GameOut(message);
}

namespace {

// The argument checks of the configuration methods: "key" and "is_server"
// (and "content" for writes) in a JSON object. `family` is the code family.
bool CheckConfigArgument(GameWeb* view, const QString& parameter, int family, bool needContent, QJsonObject& object) {
    QString failure;
    const ArgResult parsed = ParseArgument(parameter, object, failure);
    const int base = family * 1000;
    // The codes for a bad shape follow those for missing members, so they shift with the number of
    // members. A write (family 101) uses 101001 to 101003 for missing members, 101004 for no
    // object and 101005 for no JSON; a read (family 102) uses 102001, 102002, 102003 and 102004.
    const int notObject = needContent ? 4 : 3;
    if (parsed == ArgResult::NotJson) {
        view->sendH5ErrorMsg(QString::number(base + notObject + 1), failure);
        LOG_ERROR("json parse is error. %s", failure.toUtf8().constData());
        return false;
    }
    if (parsed == ArgResult::NotObject) {
        view->sendH5ErrorMsg(QString::number(base + notObject), failure);
        LOG_ERROR("json parse is error. ");
        return false;
    }
    const char* keys[] = {"key", "is_server", "content"};
    // "content" has to stay last in the list, because reads stop after two entries. Only the first
    // missing member is reported, and only its presence counts: a member that is null or empty
    // passes here.
    for (int i = 0; i < (needContent ? 3 : 2); ++i) {
        if (!object.contains(keys[i])) {
            view->sendH5ErrorMsg(QString::number(base + i + 1), QString::fromUtf8(kParamError));
            LOG_ERROR("Parse message failed! Cannot get [%s]", keys[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

// On refusal the page has already been told, so the caller only has to return.
// GetMultiConfigFormTool does not use this check: there a bad name gets an empty value and the
// other names are still answered.
bool GameWeb::bridgeKeyAllowed(int family, const QString& key) {
    if (ConfigBridge::isAcceptableKey(key)) return true;
    sendH5ErrorMsg(QString::number(family * 1000 + kKeyRefusedIndex), QString::fromUtf8(kParamError));
    LOG_ERROR("config key refused: %s", PageExcerpt(key).c_str());
    return false;
}

// Looks in three places in a fixed order: device facts come from the record in memory, the common
// file's keys from that file, and the rest from the user's file. The caller must have checked the
// key with isAcceptableKey.
QString GameWeb::readBridgeSetting(const QString& key, int section) {
    const auto where = static_cast<ConfigBridge::Section>(section);
    const std::string name = ConfigBridge::sectionName(where).toStdString();
    const std::string k = key.toStdString();
    QString value;
    if (where == ConfigBridge::Section::Client && ConfigBridge::isDeviceFact(key)) {
        // `d` and `fact` refer into the shared record, so the lock has to last until the returned
        // text has been built from them.
        QMutexLocker lock(&m_mutex);
        const T_DeviceInfo& d = m_stDeviceInfo;
        // The last branch takes whatever other key isDeviceFact accepts, so a new device fact
        // needs its own line here or it would be answered with the system's name.
        const std::string& fact = key == "sn"             ? d.sn
                                  : key == "model"        ? d.model
                                  : key == "version_code" ? d.version_code
                                  : key == "version_name" ? d.version_name
                                                          : d.os;
        return QString::fromStdString(fact);
    }
    if (ConfigBridge::inCommonFile(where, key)) {
        std::string held;
        {
            // The name is copied in a short block of its own so that m_mutex, which the workers
            // also take, is not held during the file access below.
            QMutexLocker lock(&m_mutex);
            held = m_stDeviceInfo.device_name;
        }
        return QString::fromStdString(Config::instance().getValue(false, name, k, held));
    }
    // Automatic start counts as switched on until something has been stored for it; other keys
    // fall back to empty text.
    const std::string fallback = (where == ConfigBridge::Section::Client && key == "auto_start") ? "1" : "";
    value = QString::fromStdString(Config::instance().getValue(true, name, k, fallback));
    // The mirror of pixelToStore in SetConfigToTool. Both use the same condition, and changing
    // only one would hand the page a value in the file's form.
    if (key == "pixel" && where != ConfigBridge::Section::Other) value = ConfigBridge::pixelToPage(value);
    // An empty secret is stored without sealing, so there is nothing to unprotect when the value
    // is empty.
    if (ConfigBridge::isSecretKey(key) && !value.isEmpty()) {
        std::string plain;
        if (win::DataProtection::Unprotect(value.toStdString(), &plain)) value = QString::fromStdString(plain);
    }
    return value;
}

QString GameWeb::SetConfigToTool(QString strParameter) {
    if (!bridgeAllowed("SetConfigToTool")) return "0";
    {
        // The content is shown only when it is no secret.
        QJsonObject shown;
        // This first parse serves the log alone. Its failure text is dropped because
        // CheckConfigArgument parses the argument again and reports the error to the page.
        QString ignored;
        QString line = strParameter;
        if (ParseArgument(strParameter, shown, ignored) == ArgResult::Object &&
            ConfigBridge::isSecretKey(TextMember(shown, "key"))) {
            // Only "content" is replaced; the key and the section stay readable in the log.
            shown["content"] = ConfigBridge::loggedValue(TextMember(shown, "key"), TextMember(shown, "content"));
            line = QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
        }
        LOG_TRACE("set config to tool param = %s", PageExcerpt(line).c_str());
    }
    // Parsed anew from the argument itself, since the object used for the log may hold a masked
    // content that must not be stored.
    QJsonObject object;
    if (!CheckConfigArgument(this, strParameter, 101, true, object)) return "0";
    const QString key = TextMember(object, "key");
    QString content = TextMember(object, "content");
    if (!bridgeKeyAllowed(101, key)) return "0";
    // Checked before anything is changed, so a refused content leaves the automatic start, the
    // device record and the files as they were.
    if (!ConfigBridge::isAcceptableContent(content)) {
        sendH5ErrorMsg(QString::number(101000 + kContentRefusedIndex), QString::fromUtf8(kParamError));
        LOG_ERROR("config content refused for %s", key.toUtf8().constData());
        return "0";
    }
    const ConfigBridge::Section where = ConfigBridge::sectionOf(object.value("is_server"));
    const std::string section = ConfigBridge::sectionName(where).toStdString();
    bool userFile = true;
    // Translated after the content check and before the write: the check sees the page's own text,
    // the file gets the stored form.
    if (key == "pixel" && where != ConfigBridge::Section::Other) content = ConfigBridge::pixelToStore(content);
    if (where == ConfigBridge::Section::Client && key == "auto_start") {
        content = ConfigBridge::autoStartToStore(content);
        // Compares with "1" only after autoStartToStore has brought the page's value into its
        // stored form; the system's setting and the file thus follow the same value.
        SetAutoRun(content == "1");
    }
    // Whatever key inCommonFile accepts is taken as the device name here. A further key in the
    // common file would overwrite the name in the record unless this block tells them apart.
    if (ConfigBridge::inCommonFile(where, key)) {
        userFile = false;
        // The workers copy the record under the same mutex, so their next copy carries the new
        // name. The lock ends with this block, before the file is written.
        QMutexLocker lock(&m_mutex);
        m_stDeviceInfo.device_name = content.toStdString();
    }
    bool stored = false;
    // Empty content takes the other branch and is written as it is, which is how a secret gets
    // cleared.
    if (ConfigBridge::isSecretKey(key) && !content.isEmpty()) {
        const std::string sealed = ProtectText(content.toStdString());
        // An empty result of sealing counts as failure. The && then skips the write, so the secret
        // does not reach the file in plain form and the page gets code 101008.
        stored = !sealed.empty() && Config::instance().setValue(userFile, section, key.toStdString(), sealed);
    } else {
        stored = Config::instance().setValue(userFile, section, key.toStdString(), content.toStdString());
    }
    if (!stored) {
        sendH5ErrorMsg(QString::number(101000 + kStoreFailedIndex), QString::fromUtf8(kStoreFailed));
        LOG_ERROR("set config to tool failed: %s", key.toUtf8().constData());
        return "0";
    }
    LOG_TRACE("set config to tool is success");
    return "1";
}

// A refused argument answers "0" and also sends a message with a 102xxx code. A setting whose
// value is "0" gives the same answer without a message.
QString GameWeb::GetConfigFormTool(QString strParameter) {
    if (!bridgeAllowed("GetConfigFormTool")) return "0";
    LOG_TRACE("GetConfigFormTool {%s}", PageExcerpt(strParameter).c_str());
    QJsonObject object;
    if (!CheckConfigArgument(this, strParameter, 102, false, object)) return "0";
    const QString key = TextMember(object, "key");
    if (!bridgeKeyAllowed(102, key)) return "0";
    const QString value =
        readBridgeSetting(key, static_cast<int>(ConfigBridge::sectionOf(object.value("is_server"))));
    LOG_TRACE("get config from tool: %s = %s", key.toUtf8().constData(),
              ConfigBridge::loggedValue(key, value).toUtf8().constData());
    return value;
}

QString GameWeb::GetMultiConfigFormTool(QString strParameter) {
    if (!bridgeAllowed("GetMultiConfigFormTool")) return "0";
    LOG_TRACE("GetMultiConfigFormTool {%s}", PageExcerpt(strParameter).c_str());
    QJsonObject object;
    if (!CheckConfigArgument(this, strParameter, 103, false, object)) return "0";
    // One section applies to all names of the call; a page that needs two sections has to call
    // twice.
    const int section = static_cast<int>(ConfigBridge::sectionOf(object.value("is_server")));
    // The answer is gathered in sorted maps and made into JSON objects in
    // one pass: inserting each name into a JSON object costs in proportion
    // to its size, and a page that named 150,000 names held the GUI thread
    // 20 s that way. Names the store cannot hold (the empty one included)
    // answer an empty value without reaching the files.
    QVariantMap answerValues;
    QVariantMap loggedValues;
    // "sn,,model" gives three names, the middle one empty. An empty "key" still gives one empty
    // name, so the answer then is {"":""} and not an empty object.
    for (const QString& name : TextMember(object, "key").split(',')) {
        const QString value = ConfigBridge::isAcceptableKey(name) ? readBridgeSetting(name, section) : QString();
        // A name given twice is read twice but appears once in the answer. The map also sorts the
        // members, so their order is not that of the request.
        answerValues.insert(name, value);
        // Kept as a second map because the log must get the masked values while the page gets the
        // real ones.
        loggedValues.insert(name, ConfigBridge::loggedValue(name, value));
    }
    const QJsonObject answer = QJsonObject::fromVariantMap(answerValues);
    const QJsonObject logged = QJsonObject::fromVariantMap(loggedValues);
    static std::atomic<unsigned> calls{0};
    // Only the first call and then every twentieth (the 21st, the 41st) logs its answer. The
    // counter is static and so runs on across views.
    if (calls.fetch_add(1) % 20 == 0) {
        LOG_TRACE("get multi config from tool: %s",
                  PageExcerpt(QString::fromUtf8(QJsonDocument(logged).toJson(QJsonDocument::Compact))).c_str());
    }
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

QString GameWeb::ApplyForConnect(QString strParameter) { return logOnly("ApplyForConnect", strParameter); }
QString GameWeb::CloseConnect(QString strParameter) { return logOnly("CloseConnect", strParameter); }

QString GameWeb::SetUserToken(QString strParameter) {
    if (!bridgeAllowed("SetUserToken")) return "0";
    LOG_TRACE("set user token param : %s", PageExcerpt(strParameter).c_str());
    QJsonObject object;
    QString failure;
    const ArgResult parsed = ParseArgument(strParameter, object, failure);
    if (parsed == ArgResult::NotJson) {
        sendH5ErrorMsg("106003", failure);
        LOG_ERROR("json parse is error. %s", failure.toUtf8().constData());
        return "0";
    }
    if (parsed == ArgResult::NotObject) {
        sendH5ErrorMsg("106002", failure);
        LOG_ERROR("json parse is error. ");
        return "0";
    }
    // A missing member is no failure: TextMember then gives empty text, and the call goes on as
    // one with an empty token, which clears the token held.
    if (!object.contains("user_token")) LOG_TRACE("Parse message failed! Cannot get [user_token]");
    const QString token = TextMember(object, "user_token");
    // Bounded as the settings are: the token goes into the common file.
    if (!ConfigBridge::isAcceptableContent(token)) {
        sendH5ErrorMsg(QString::number(106000 + kContentRefusedIndex), QString::fromUtf8(kParamError));
        LOG_ERROR("user token refused: %d bytes or a line break", static_cast<int>(token.toUtf8().size()));
        return "0";
    }
    {
        // The comparison with the old token, the flags and the replacement form one step under the
        // lock. A worker's copy thus holds either the old or the new token, and the flags are
        // decided on the token being replaced.
        QMutexLocker lock(&m_mutex);
        if (token == m_strUserToken) {
            LOG_WARNING("token is same data. token = %s", PortalWire::maskToken(token.toStdString()).c_str());
        }
        // The same token with a session token at hand leaves the flag alone, so a page that
        // repeats its call causes no new session request.
        if (m_strCloudToken.isEmpty() || m_strUserToken != token) m_bNeedCloudToken = true;
        // The library's login is the earlier user's: a start waits for the
        // login with this user's session (a game started meanwhile would
        // play with the earlier user's).
        if (m_strUserToken != token) {
            m_bLibraryLoggedIn = false;
            // A login of the earlier user's session that reports from now
            // on is not this user's.
            m_nLoginTicket = 0;
        }
        // Must stay after the tests above, which compare with the previous token; set earlier,
        // each token would look unchanged.
        m_strUserToken = token;
    }
    // Sent after the lock has been released: m_mutex is not recursive, so a directly connected
    // receiver that locks it would block forever. An empty token has no user to ask about.
    if (!token.isEmpty()) emit signGetUserInfo();
    bool stored = false;
    const std::string sealed = ProtectText(token.toStdString());
    // For a token with text an empty seal means that sealing failed, and nothing is written. For
    // an empty token the write goes ahead regardless, so that the file's earlier token is
    // replaced.
    if (token.isEmpty() || !sealed.empty()) {
        stored = Config::instance().setValue(false, "CLISetting", "user_token", sealed);
    }
    LOG_TRACE("write token is %s. token = %s", stored ? "success" : "failed",
              PortalWire::maskToken(token.toStdString()).c_str());
    // The token is held for this run either way; the page learns that it
    // will not survive a restart.
    if (!stored) sendH5ErrorMsg(QString::number(106000 + kStoreFailedIndex), QString::fromUtf8(kStoreFailed));
    return "1";
}

// The log shows "***" when a text was passed and nothing when it was empty, so it tells whether
// the page sent one without showing it.
QString GameWeb::SetCertificate(QString strParameter) {
    return logOnly("SetCertificate", strParameter.isEmpty() ? strParameter : QString("***"));
}
QString GameWeb::GetCertificate(QString strParameter) {
    return logOnly("GetCertificate", strParameter.isEmpty() ? strParameter : QString("***"));
}
QString GameWeb::AgreeApplyConnect(QString strParameter) { return logOnly("AgreeApplyConnect", strParameter); }
QString GameWeb::RefuseApplyConnect(QString strParameter) { return logOnly("RefuseApplyConnect", strParameter); }
QString GameWeb::PasswdVerify(QString strParameter) {
    return logOnly("PasswdVerify", QString(strParameter.size(), '*'));
}
QString GameWeb::PasswdVerifyCancel(QString strParameter) { return logOnly("PasswdVerifyCancel", strParameter); }

QString GameWeb::UserLogout(QString strParameter) {
    if (!bridgeAllowed("UserLogout")) return "0";
    LOG_TRACE("UserLogout --- %s", PageExcerpt(strParameter).c_str());
    slotsGameQuit(1);
    slotsGameQuit(2);
    slotsGameQuit(3);
    // The view may be destroyed during the waits below, so no member may be touched after them
    // until this pointer has been checked.
    QPointer<GameWeb> self(this);
    for (int i = 0; i < 9; ++i) {
        // Waits at most 9 times 100 ms, about 0.9 s, and stops early once sleep returns true.
        if (AppInit::sleep(100)) break;
    }
    // The view has gone during the wait: return without touching a member or the stored token.
    if (!self) return "1";
    // The argument is compared as plain text, not parsed as JSON. Exactly "close" ends the games
    // but keeps the login token; any other text, the empty one included, also clears it in memory
    // and in the file.
    if (strParameter != "close") {
        LOG_TRACE("clear token");
        {
            QMutexLocker lock(&m_mutex);
            m_strUserToken.clear();
        }
        Config::instance().setValue(false, "CLISetting", "user_token", "");
    }
    return "1";
}

QString GameWeb::H5MsgToMs(QString strParameter) { return logOnly("H5MsgToMs", strParameter); }
// There is no argument to show, so an empty text fills the format's one %s.
QString GameWeb::GetProcessInfo() { return logOnly("GetProcessInfo", QString(), "GetProcessInfo%s"); }
QString GameWeb::CreateRoom(QString strParameter) { return logOnly("CreateRoom", strParameter); }
QString GameWeb::ResetRoom(QString strParameter) { return logOnly("ResetRoom", strParameter); }
QString GameWeb::JoinGameRoom(QString strParameter) { return logOnly("JoinGameRoom", strParameter); }
QString GameWeb::QuitGameRoom(QString strParameter) { return logOnly("QuitGameRoom", strParameter); }
QString GameWeb::OutGameRoom(QString strParameter) { return logOnly("OutGameRoom", strParameter); }
QString GameWeb::CloseGameRoom(QString strParameter) { return logOnly("CloseGameRoom", strParameter); }
QString GameWeb::GetControlInfo(QString strParameter) { return logOnly("GetControlInfo", strParameter); }
QString GameWeb::SetControlInfo(QString strParameter) { return logOnly("SetControlInfo", strParameter); }
QString GameWeb::SqliteExec(QString strParameter) { return logOnly("SqliteExec", strParameter); }
QString GameWeb::SqliteExec2(QString strParameter) { return logOnly("SqliteExec2", strParameter); }
QString GameWeb::GetMsStatus() { return logOnly("GetMsStatus", QString(), "GetMsStatus :%s"); }

QString GameWeb::ClearCache() {
    if (!bridgeAllowed("ClearCache")) return "0";
    QWebEngineProfile* profile = m_pPage != nullptr ? m_pPage->profile() : nullptr;
    if (profile == nullptr) {
        LOG_TRACE("get web engine profile ptr is null");
        return "0";
    }
    // Removes the HTTP cache only; cookies and the page's local storage stay. Chromium clears in
    // the background, so the "1" below means that clearing was started, not that it has ended.
    profile->clearHttpCache();
    LOG_TRACE("clear cache is suc");
    return "1";
}

QString GameWeb::GetRoomGameStatus(QString strParameter) { return logOnly("GetRoomGameStatus", strParameter); }
QString GameWeb::SetAvatar(QString strParameter) { return logOnly("SetAvatar", strParameter); }

// The answer is the same constant for the portal and for a refused call.
QString GameWeb::IsWin7() {
    if (!bridgeAllowed("IsWin7")) return "0";
    LOG_ERROR("IsWin7 = %d", 0);
    return "0";
}

// Failures here are logged and answered "0" but send no message with a code, unlike those of the
// configuration methods.
QString GameWeb::ToBrowser(QString strParameter) {
    if (!bridgeAllowed("ToBrowser")) return "0";
    LOG_TRACE("ToBrowser {%s}", PageExcerpt(strParameter).c_str());
    QJsonObject object;
    QString failure;
    const ArgResult parsed = ParseArgument(strParameter, object, failure);
    if (parsed == ArgResult::NotJson) {
        LOG_ERROR("json parse is error. %s", failure.toUtf8().constData());
        return "0";
    }
    if (parsed == ArgResult::NotObject) {
        LOG_ERROR("json parse is error. ");
        return "0";
    }
    if (!object.contains("url")) {
        LOG_ERROR("Parse message failed! Cannot get [url]");
        return "0";
    }
    const QString text = TextMember(object, "url");
    if (text.isEmpty()) {
        LOG_ERROR("to browser url is empty");
        return "0";
    }
    const QUrl url = QUrl::fromUserInput(text);
    // fromUserInput completes what it is given: a bare host name becomes an http address. The
    // scheme is therefore compared with that of the text as written, which is empty for a bare
    // host name, so the page has to spell out http or https itself.
    if (!PortalWire::isBrowserUrl(url) || url.scheme().toLower() != QUrl(text).scheme().toLower()) {
        LOG_ERROR("to browser url refused: only http and https addresses open");
        return "0";
    }
    // The result is not looked at, so "1" says that the address passed the checks, not that a
    // browser has opened.
    QDesktopServices::openUrl(url);
    return "1";
}

QString GameWeb::ToDialog(QString strParameter) { return logOnly("ToDialog", strParameter, "ToDialog {%s}"); }

// The argument is only logged. Whatever it says, the signal goes out for the keys 0, 1 and 2 in
// turn, so receivers have to find the new shortcut elsewhere.
QString GameWeb::SetShortCut(QString strParameter) {
    if (!bridgeAllowed("SetShortCut")) return "0";
    LOG_TRACE("SetShortCut {%s}", PageExcerpt(strParameter).c_str());
    emit signSetGlobalShortCut(0);
    emit signSetGlobalShortCut(1);
    emit signSetGlobalShortCut(2);
    return "1";
}

QString GameWeb::GetMaxResolution(QString strParameter) {
    Q_UNUSED(strParameter);
    if (!bridgeAllowed("GetMaxResolution")) return "0";
    int width = 0;
    int height = 0;
    if (!DisplaySettings::getMaxResolution(0, width, height)) {
        // Both are set back because a failed query may have filled in one of them; the page then
        // gets {"width":"0","height":"0"}.
        width = 0;
        height = 0;
    }
    // The page reads the members in this order: width first (a JSON object
    // would sort them).
    const QString answer = QString("{\"width\":\"%1\",\"height\":\"%2\"}").arg(width).arg(height);
    LOG_TRACE("GetMaxResolution %s", answer.toUtf8().constData());
    return answer;
}

QString GameWeb::GetVersion(QString strParameter) {
    Q_UNUSED(strParameter);
    if (!bridgeAllowed("GetVersion")) return "0";
    std::string version;
    // A value that cannot be read and one that is empty end alike: the page gets {"version":""},
    // not "0", which is kept for a refused call.
    if (win::Registry::GetString(kTervaneToolsKey, "Version", &version) && !version.empty()) {
        LOG_TRACE("read code from key. code = %s", version.c_str());
    } else {
        version.clear();
    }
    LOG_TRACE("GetVersion %s", version.c_str());
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"version", QString::fromStdString(version)}}).toJson(QJsonDocument::Compact));
}

QString GameWeb::ActivateKeyboard(QString strParameter) {
    return logOnly("ActivateKeyboard", strParameter, "ActivateKeyboard {%s}");
}

QString GameWeb::QueueFinish(QString strParameter) {
    if (!bridgeAllowed("QueueFinish")) return "0";
    LOG_TRACE("QueueFinish {%s}", PageExcerpt(strParameter).c_str());
    QJsonObject object;
    QString failure;
    if (ParseArgument(strParameter, object, failure) != ArgResult::Object) {
        LOG_ERROR("json parse is error. %s", failure.toUtf8().constData());
        return "0";
    }
    if (!object.contains("play_queue_id")) {
        LOG_ERROR("Parse message failed! Cannot get [play_queue_id]");
        return "0";
    }
    // Only the member's presence was checked, so an empty id is passed on too. A numeric id
    // arrives as its text: 42 becomes "42".
    emit signQueueFinish(TextMember(object, "play_queue_id"));
    return "1";
}

QString GameWeb::ExistsWindow(QString strParameter) {
    Q_UNUSED(strParameter);
    if (!bridgeAllowed("ExistsWindow")) return "0";
    // Only the cloud view counts; an open arcade or H5 view still answers "0". The pointer is a
    // QPointer and becomes null by itself when the view is deleted.
    if (m_pGameCloud != nullptr) {
        LOG_TRACE("ExistsWindow true");
        return "1";
    }
    LOG_TRACE("ExistsWindow false");
    return "0";
}

QString GameWeb::ActivateWindow(QString strParameter) {
    Q_UNUSED(strParameter);
    if (!bridgeAllowed("ActivateWindow")) return "0";
    if (m_pGameCloud) {
        // showNormal is limited to a minimised window because it would also take a maximised or
        // full-screen one out of that state.
        if (m_pGameCloud->isMinimized()) {
            m_pGameCloud->showNormal();
            LOG_TRACE("ActivateWindow showNormal");
        }
        m_pGameCloud->activateWindow();
        m_pGameCloud->show();
        LOG_TRACE("ActivateWindow show");
    }
    // Answered even when no cloud view is open, so the page has to ask ExistsWindow to learn
    // whether there is one.
    return "1";
}
