// The program's main window: a frameless 1280x800 window with the title bar
// on top, the portal view (GameWeb) in the middle, the status area at the bottom and a
// hidden web-inspector view under the portal. It owns the tray icon. Closing
// it only hides it to the tray; the program quits through the tray's quit
// entry, after which the window deletes itself and its destructor ends the
// event loop. Where the desktop has no system tray, closing the window takes
// that quit path itself (a window hidden without a tray could never be
// brought back).
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>

#include "shortcut/globalshortcut.h"
#include "other/testwidget.h"
#include "view/gameframe/gamestatus.h"
#include "view/gameframe/gametitle.h"
#include "view/gameframe/gameweb.h"

namespace Ui {
class Skyloom;
}
class QWebEngineView;
class SystemTrayIcon;
class UpdateWidget;

class Skyloom : public QMainWindow {
    Q_OBJECT
public:
    explicit Skyloom(QString debugPort, QWidget* parent = nullptr);
    ~Skyloom() override;

    // Deletes the log files of the folder whose names split at "_" into
    // exactly four parts with a third part that is an 8-digit date
    // (yyyyMMdd) before now minus seven days. Returns the number deleted.
    static int cleanLogFolder(const QString& folder, const QDateTime& now);

    // Parts for tests and for the later portal and status views.
    Ui::Skyloom* form() const { return ui; }
    GameTitle* titleBar() const { return m_pGameTitle; }
    GameWeb* portalView() const { return m_pGameWeb; }
    GameStatus* statusView() const { return m_pGameStatus; }
    QWebEngineView* inspectorView() const { return m_pInspector; }
    SystemTrayIcon* trayIcon() const { return m_pTrayIcon; }
    bool isQuitting() const { return m_bQuit; }
    // What the next hot-key press does: true shows (the window is hidden or
    // minimised), false hides.
    bool showToggle() const { return !isVisible() || isMinimized(); }
    QRect savedGeometry() const { return m_rectSaved; }
    // The hidden test panel opened last by the status bar's gesture; null
    // before the first. Owned by the window.
    TestWidget* testPanel() const { return m_pTestWidget.get(); }

    // Update notice and installer start. The updater dialog is window-modal
    // and opened without a nested event loop; one at a time. The installer
    // is started by its absolute path inside the setup folder, directly (no
    // shell), after the dialog reported a verified file; it is the file of
    // the dialog's own offer, even when a later notice named another one.
    // A notice cleans the setup folder only when no dialog is open: a later
    // one folds into the open dialog (installer path and forced flag) and
    // leaves its files alone.
    UpdateWidget* updateWidget() const;
    QString installerPath() const { return m_strInstallerPath; }
    // Deletes the plain files of the setup folder whose names do not contain
    // the first five digits of the offered code. Returns the number deleted.
    static int cleanSetupFolder(const QString& folder, int versionCode);
    // The status bar's ping host: [Network] ping_host of the user's file,
    // else of the common file, else the default outside host.
    static QString pingHostSetting();

signals:
    void signWindowState(Qt::WindowStates state);
    void signShowHide(bool bShow);

private slots:
    void slotsBtnClicked(E_FeaturesType id);
    void slotsActiveShow();
    void slotsShowHide();
    void slotsOpen();
    void slotsQuit();
    // A stop signal (Ctrl+C in the terminal, SIGTERM from a script) is no
    // person at the window: it quits as the tray's quit does, but ends every
    // game without asking.
    void slotsQuitWithoutAsking();
    void slotsWebInspector(QString port, bool start);
    // A news tip over the window (the portal view's notices); bClose unused.
    void slotsShowNewsTip(QString content, bool bClose);
    // Replaces the test panel with a new, locked one and shows it.
    void slotsShowTestWidget();
    void slotsAdminDeviceLogout();
    void slotsSetGlobalShortCut(uint key);
    void slotsNotifyUpdate(T_UPDATE stUpdate, QString filePath);
    void slotsUpdate(bool bUpdate);
    // The user's settings file was selected anew: the per-user settings the
    // window itself reads are read again.
    void slotsUserChanged();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void init();
    void initUI();
    void initConnect();
    void initTray();
    void startCleanLogs();
    static void cleanLogs();
    void showActive();
    void openWebSite();
    // Replaces the show/hide hot key with [CLISetting] key_1 of the per-user
    // file for key 0; other keys do nothing. Always true.
    bool setGlobalShortCut(uint key);
    // Available area of the screen that shows most of the window.
    QRect currentScreenArea() const;
    // The window's size in a screen's available area: 1280x800, less 160
    // in width and 100 in height where it is not below the area's.
    static QSize FittedSize(const QRect& area);

    Ui::Skyloom* ui;
    GameWeb* m_pGameWeb = nullptr;      // the portal view
    GameTitle* m_pGameTitle = nullptr;
    GameStatus* m_pGameStatus = nullptr;   // the status bar
    QWebEngineView* m_pInspector = nullptr;
    SystemTrayIcon* m_pTrayIcon = nullptr;
    GlobalShortCut* m_pShortCut = nullptr;  // owned; null until first registered
    bool m_bQuit = false;   // set by slotsQuit, cleared when the player declines the quit
    bool m_bQuitDeciding = false;  // a quit is being decided (nested event loops)
    bool m_bQuitUnasked = false;   // the quit came from a stop signal: no questions
    QString m_strDebugPort;
    QRect m_rectSaved;      // geometry before the last maximise
    QPointer<UpdateWidget> m_pUpdateWidget;  // the open updater dialog (deletes itself on close)
    QString m_strInstallerPath;              // installer of the last update notice
    QString m_strOfferedPath;                // installer of the open (or last) dialog's offer
    bool m_bForceUpdate = false;             // the last notice's forced flag
    std::unique_ptr<TestWidget> m_pTestWidget;  // a window of its own, deleted with this one
};
