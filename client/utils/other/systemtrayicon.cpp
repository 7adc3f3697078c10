#include "other/systemtrayicon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

#include "other/appicon.h"

SystemTrayIcon::SystemTrayIcon(QObject* parent) : QObject(parent) { initTray(); }

// The menu has no parent; it goes with the tray object so that no menu is
// left behind when the main window is rebuilt (tests build several).
SystemTrayIcon::~SystemTrayIcon() { delete m_menu; }

void SystemTrayIcon::initMenu() {
    m_menu = new QMenu();
    m_actionOpen = new QAction(tr("打开"), this);
    connect(m_actionOpen, SIGNAL(triggered()), this, SIGNAL(signOpen()));
    m_menu->addAction(m_actionOpen);
    m_actionQuit = new QAction(tr("退出"), this);
    connect(m_actionQuit, SIGNAL(triggered()), this, SIGNAL(signQuit()));
    m_menu->addAction(m_actionQuit);
}

void SystemTrayIcon::initTray() {
    initMenu();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setIcon(AppIcon());
    m_trayIcon->setContextMenu(m_menu);
    m_trayIcon->show();
    connect(m_trayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(iconActivated(QSystemTrayIcon::ActivationReason)));
}

void SystemTrayIcon::iconActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) emit signOpen();
}
