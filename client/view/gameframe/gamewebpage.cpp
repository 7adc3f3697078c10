#include "view/gameframe/gamewebpage.h"

#include <QDesktopServices>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>

#include "other/outsidetext.h"
#include "other/pagedialogs.h"
#include "tracery.h"
#include "view/gameframe/portalwire.h"

GameWebPage::GameWebPage(QObject* parent) : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent) {
    // A download would otherwise end without a word: the player clicked and
    // nothing happened.
    PageDialogs::RefuseDownloads(this,
                                 [this](const QString& text, const QString& key) { tellPlayer(text, key); });
}

GameWebPage::~GameWebPage() = default;

void GameWebPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg) {
    Q_UNUSED(securityOrigin);
    tellPlayer(OutsideTextShown(msg));
}

bool GameWebPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) {
    Q_UNUSED(securityOrigin);
    return PageDialogs::Confirm(view(), msg);
}

bool GameWebPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                                   QString* result) {
    Q_UNUSED(securityOrigin);
    return PageDialogs::Prompt(view(), msg, defaultValue, result);
}

QStringList GameWebPage::chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                                     const QStringList& acceptedMimeTypes) {
    Q_UNUSED(acceptedMimeTypes);
    return PageDialogs::ChooseFiles(view(), mode, oldFiles);
}

void GameWebPage::tellPlayer(const QString& text, const QString& repeatKey) {
    m_notice.tell(view(), text, nullptr, repeatKey);
}

bool GameWebPage::certificateError(const QWebEngineCertificateError& error) {
    LOG_ERROR("certificate error %d: %s", static_cast<int>(error.error()), error.errorDescription().toUtf8().constData());
    return false;
}

int GameWebPage::navigationVerdict(const QUrl& allowedOrigin, const QUrl& url, NavigationType type,
                                   bool isMainFrame) {
    if (allowedOrigin.isEmpty()) return 1;
    if (PortalWire::sameOrigin(allowedOrigin, url)) return 1;
    // A frame's empty document belongs to its parent.
    if (!isMainFrame && (url.toString() == "about:blank" || url.scheme() == "data")) return 1;
    if (isMainFrame && (type == NavigationTypeTyped || type == NavigationTypeReload ||
                        type == NavigationTypeBackForward)) {
        return 1;
    }
    if (isMainFrame && type == NavigationTypeLinkClicked && PortalWire::isBrowserUrl(url)) return 2;
    // Sign-in and scheme redirects of the portal, payment frames: they load,
    // without the bridge.
    if (PortalWire::isBrowserUrl(url)) return 1;
    return 0;
}

GameWebPage::MainNavigation GameWebPage::takeMainNavigation() {
    MainNavigation navigation = m_mainNavigation;
    m_mainNavigation = MainNavigation();
    return navigation;
}

bool GameWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (m_popupHandler) {
        std::function<void(const QUrl&)> handler = std::move(m_popupHandler);
        m_popupHandler = nullptr;
        handler(url);
        return false;
    }
    switch (navigationVerdict(m_allowedOrigin, url, type, isMainFrame)) {
        case 1:
            if (isMainFrame) {
                // A link of the portal that a redirect leads to another origin
                // goes to the browser, as a link straight there does: the
                // portal stays, with its bridge.
                if (type == NavigationTypeRedirect && m_bMainNavigationByLink && !m_allowedOrigin.isEmpty() &&
                    PortalWire::sameOrigin(m_allowedOrigin, m_mainNavigation.start) &&
                    !PortalWire::sameOrigin(m_allowedOrigin, url) && PortalWire::isBrowserUrl(url)) {
                    LOG_TRACE("link redirected to another origin goes to the browser: %s",
                              PageDialogs::AddressForLog(url, QUrl::RemoveUserInfo).c_str());
                    QDesktopServices::openUrl(url);
                    return false;
                }
                // A redirect goes on with the navigation it belongs to.
                if (type != NavigationTypeRedirect || m_mainNavigation.start.isEmpty()) {
                    m_mainNavigation.start = url;
                    m_bMainNavigationByLink = type == NavigationTypeLinkClicked;
                }
                m_mainNavigation.last = url;
            }
            return true;
        case 2:
            LOG_TRACE("navigation to another origin goes to the browser: %s",
                      PageDialogs::AddressForLog(url, QUrl::RemoveUserInfo).c_str());
            QDesktopServices::openUrl(url);
            return false;
        default:
            LOG_ERROR("navigation refused (not http or https): %s (type %d, main frame %d)",
                      PageDialogs::AddressForLog(url, QUrl::RemoveUserInfo).c_str(), static_cast<int>(type),
                      isMainFrame ? 1 : 0);
            // A link the player followed (a mail address, a data or ftp
            // address) would otherwise do nothing at all: the page stays,
            // and the player is told.
            if (isMainFrame || type == NavigationTypeLinkClicked) tellPlayer(PageDialogs::LinkNotOpenedText(url));
            return false;
    }
}
