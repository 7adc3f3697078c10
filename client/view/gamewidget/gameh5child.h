// The web view of the H5 game window: it shows the unpacked game's start page
// ("h5/<key>/index.html", handed over by setGameUrl) and offers it one bridge
// object, "h5Obj" (GameH5Bridge), through Qt WebChannel, whose GetShareData
// fetches the user's shared data for the game from the back end (through the
// owner's shared-data request).
//
// The page is served from the game's folder alone (GameH5Scheme): it is
// shown as "h5game://<host>/index.html", not as a file: address, so it can
// read no file outside its folder; its requests to any other origin are
// blocked (GameH5Interceptor), and the page settings let local content reach
// neither files nor remote addresses. An address that is not a local file is
// not shown.
//
// The bridge answers only the game's own page: GetShareData returns "0"
// unless the view shows the game's origin. Navigations that leave it are
// refused, and so is one of the page to a file its folder lacks (the page
// stays and the player is told, as for a refused window); an http or https link that the player clicked (a mouse button or
// Enter/Space that reached the view from the window system) goes to the
// desktop browser when it is the link the click landed on, one link per
// click and at most one a second; links the page clicks or follows by itself
// (even inside or just after a click of the player) are refused and logged.
// A link of any other scheme (a mail, data or ftp address) or to a file of
// the game that cannot be a page, followed in the game's window or clicked,
// and every download of the page, are refused and the player is told (the
// address or the file's name, in the box below). A page's request for a tab or
// a dialog window is refused with the message "此触发无效，请稍后再试" (shown
// after the web engine's call has returned), one box at a time: refusals
// while it shows are logged only; the box is modal without a nested event
// loop and goes with the view. The page's alert runs no loop either: its
// text shows in that box (as plain text). A question (confirm) or a prompt
// asks the player in the client's box, a file chooser opens a file dialog:
// dialogs of the game's window, modal to it only, run through PageDialogs
// (a quit ends them before it deletes the view). The box
// is a dialog of the game's window (its transient, modal to it) and stays
// centred over the page whoever moves the window. A
// request for a browser window loads in this view, under the same
// navigation rule. No context menu.
//
// GUI thread only. Owned by its GameH5, which deletes it in its destructor;
// the owner pointer is guarded (QPointer), so a call that arrives while the
// owner is going answers "0".
#pragma once

#include <QPointer>
#include <QString>
#include <QWebEngineView>

#include <functional>

#include "other/pagedialogs.h"
#include "view/gamewidget/gameh5bridge.h"

class GameH5;
class GameH5Interceptor;

class GameH5Child : public QWebEngineView {
    Q_OBJECT
public:
    GameH5Child(GameH5* owner, QWidget* parent = nullptr);
    ~GameH5Child() override;

    // Shows the local file at that path (tolerant parsing) through the game
    // scheme; its folder becomes the folder the page is served from.
    void setGameUrl(QString url);
    QString gameFolder() const { return m_strGameFolder; }
    // Whether a URL is of the game's own origin.
    bool isGamePage(const QUrl& url) const;
    GameH5Bridge* bridge() const { return m_pBridge; }

    // How a refused pop-up is told (tests): the text in. Unset: a modal
    // AppMessageBox.
    using RefusalHook = std::function<void(const QString&)>;
    static void setRefusalHook(RefusalHook hook);
    // How long after a link went to the browser the next one may go (tests);
    // negative: the usual second.
    static void setLinkIntervalMs(qint64 ms);

    // What the bridge answers the page.
    QString GetShareData();

    // Tells the player `text` (plain text) in the client's box, after the
    // call has returned (a web engine's call may be under way), one box at
    // a time (see PageNotice; `repeatKey`: what tells a repeat of it, the
    // text by default). Through the refusal hook when one is set.
    void tellPlayer(const QString& text, const QString& repeatKey = QString());

    // Hands an http(s) address that the page follows in its main frame as a
    // link to the desktop browser, once it is known to be the link the
    // player clicked: the player clicked (or pressed Enter or Space) in the
    // view within the last few seconds, the page's last click from the
    // window system landed on a link to that address and has sent no link
    // yet, and no link went in the last second. Decided after the call
    // returns (the page is asked which link was clicked); refusals are
    // logged.
    void offerToBrowser(const QUrl& url);

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<GameH5> m_pOwner;
    QString m_strGameFolder;
    QString m_strHost;  // the game's host in the game scheme
    QPointer<GameH5Bridge> m_pBridge;  // the page may delete it (deleteLater is a public slot)
    GameH5Interceptor* m_pInterceptor = nullptr;
    PageNotice m_notice{this};              // the refusal box and the page's notices
    qint64 m_gestureAt = -1;                // monotonic ms of the player's last click; -1: none or used
    qint64 m_browserAt = -1;                // monotonic ms of the last link given to the browser
    QString m_clickDocument;                // the mark of the document whose click last sent a link
    qint64 m_usedClicks = 0;                // that document's count of player clicks then

    bool mayHandLink() const;
};
