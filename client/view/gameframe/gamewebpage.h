// The web page of the portal view: a page
// in the application's default web profile that refuses every page whose
// certificate fails, and keeps its view on the origin it serves.
//
// Navigation rule (when an allowed origin is set): the page's own loads
// (typed, reload, history) and every navigation within the allowed origin
// (scheme, host and port) go ahead; a link clicked in the main frame that
// leads elsewhere is handed to the desktop browser when it is an http or
// https address, and so is the address another origin that such a link of
// the allowed origin redirects to; every other http or https navigation
// (redirects, form posts, scripts, frames) loads, and one of any other scheme is refused (a
// frame's empty or data document excepted); the player is told of a refused
// one of the main frame or a clicked link (the address, in the client's
// box). The page's downloads are refused too, and the player is told. What a page of another origin
// may not do is call the bridge: its owner attaches the bridge only while the
// main frame shows the allowed origin (see GameWeb::updateBridge). Without an
// allowed origin every navigation goes ahead.
//
// Pop-up mode: a page created for a window that the page opened
// (QWebEngineView::createWindow) learns the window's address only with its
// first navigation; with a pop-up handler set, that first navigation is
// refused and its address given to the handler, which decides where it goes.
//
// The page's alert runs no loop of its own inside the page's call: its text
// is told in the client's box (plain text) once the call has returned, one
// box at a time (what comes while it shows is logged only); the box goes
// with the page. A question (confirm) or a prompt asks the player in the
// client's box, a file chooser opens a file dialog: dialogs of the view's
// window, modal to it only, run through PageDialogs, so that a quit ends
// them before it deletes the view.
//
// Threads: the GUI thread only. Lifetime: owned by its parent (the view).
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

#include "other/pagedialogs.h"

class GameWebPage : public QWebEnginePage {
public:
    explicit GameWebPage(QObject* parent = nullptr);
    ~GameWebPage() override;

    void setAllowedOrigin(const QUrl& origin) { m_allowedOrigin = origin; }
    QUrl allowedOrigin() const { return m_allowedOrigin; }
    void setPopupHandler(std::function<void(const QUrl&)> handler) { m_popupHandler = std::move(handler); }

    // The main-frame navigation this page let go ahead since the previous
    // call: where it started (the address asked for) and where it went (the
    // last address, after redirects); both empty when none. What a load that
    // ends now was for. A refused navigation leaves it as it was.
    struct MainNavigation {
        QUrl start;
        QUrl last;
    };
    MainNavigation takeMainNavigation();

    // The rule above, without side effects: 0 refuse, 1 accept, 2 hand to the
    // desktop browser.
    static int navigationVerdict(const QUrl& allowedOrigin, const QUrl& url, NavigationType type, bool isMainFrame);

protected:
    bool certificateError(const QWebEngineCertificateError& error) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

private:
    // Tells the player `text` in the client's box after the call returned
    // (`repeatKey`: what tells a repeat of it, the text by default).
    void tellPlayer(const QString& text, const QString& repeatKey = QString());
    PageNotice m_notice{this};

    QUrl m_allowedOrigin;
    std::function<void(const QUrl&)> m_popupHandler;
    MainNavigation m_mainNavigation;
    bool m_bMainNavigationByLink = false;  // m_mainNavigation started as a clicked link
};
