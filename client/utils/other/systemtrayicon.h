// The program's icon in the system tray: open (menu entry or double click)
// and quit (menu entry) become signals for the main window. Without a system
// tray no icon shows; the menu and its actions exist all the same.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;

class SystemTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit SystemTrayIcon(QObject* parent = nullptr);
    ~SystemTrayIcon() override;

    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    QMenu* menu() const { return m_menu; }

signals:
    void signOpen();
    void signOpenSetting();
    void signOpenFeedback();
    void signLock();
    void signQuit();

private slots:
    void iconActivated(QSystemTrayIcon::ActivationReason reason);

private:
    void initTray();
    void initMenu();

    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_actionOpen = nullptr;
    QAction* m_actionQuit = nullptr;
};
