// The web view of the H5 game window: it shows the unpacked game's start page
// ("h5/<key>/index.html", handed over by setGameUrl) and offers it one bridge
// object, "h5Obj" (GameH5Bridge), through Qt WebChannel, whose GetShareData
// fetches the user's shared data for the game from the back end (through the
// owner's shared-data request).
//
// The bridge answers only the game's own page: GetShareData returns "0"
// unless the view shows a file inside the game's folder. Navigations that
// leave that folder are refused; an http or https link that the user clicks
// goes to the desktop browser. A page's request for a tab or a dialog window
// is refused with the message "此触发无效，请稍后再试" (shown after the web
// engine's call has returned); a request for a browser window loads in this
// view, under the same navigation rule. No context menu.
//
// GUI thread only. Owned by its GameH5, which deletes it in its destructor;
// the owner pointer is guarded (QPointer), so a call that arrives while the
// owner is going answers "0".
#pragma once

#include <QPointer>
#include <QString>
#include <QWebEngineView>

#include <functional>

#include "view/gamewidget/gameh5bridge.h"

class GameH5;

class GameH5Child : public QWebEngineView {
    Q_OBJECT
public:
    GameH5Child(GameH5* owner, QWidget* parent = nullptr);
    ~GameH5Child() override;

    // Shows the page at that path or address (tolerant parsing); the folder
    // of a local file becomes the folder the page may stay in.
    void setGameUrl(QString url);
    QString gameFolder() const { return m_strGameFolder; }
    // Whether a URL lies inside the game's folder (a local file there).
    bool isGamePage(const QUrl& url) const;
    GameH5Bridge* bridge() const { return m_pBridge; }

    // How a refused pop-up is told (tests): the text in. Unset: a modal
    // AppMessageBox.
    using RefusalHook = std::function<void(const QString&)>;
    static void setRefusalHook(RefusalHook hook);

    // What the bridge answers the page.
    QString GetShareData();

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

private:
    QPointer<GameH5> m_pOwner;
    QString m_strGameFolder;
    QPointer<GameH5Bridge> m_pBridge;  // the page may delete it (deleteLater is a public slot)
};
