// The in-game settings dialog: four toggles, each raising its signal at once
// (no OK or Cancel) for the cloud-game window to relay to the session
// widget: sound (checked means muted), gamepad vibration, the network and
// the picture overlay. It stores nothing; every opening reads the values
// again from the session widget's T_UserInfo through setUserInfo.
//
// GUI thread only. The owner creates it anew for each opening, runs it
// modally and deletes it afterwards.
#pragma once

#include <QDialog>

#include "other/userinfo.h"

class QPushButton;

class GameSettingSets : public QDialog {
    Q_OBJECT
public:
    explicit GameSettingSets(QWidget* parent);

    // Sets the four toggles of a fresh dialog from the record; each setting
    // that is on (the value 1) is sent again through its signal.
    void setUserInfo(T_UserInfo info);

    QPushButton* volumnButton() const { return m_pBtnVolumn; }
    QPushButton* motorButton() const { return m_pBtnMotor; }
    QPushButton* internetButton() const { return m_pBtnInternet; }
    QPushButton* displayButton() const { return m_pBtnDisplay; }
    QPushButton* closeButton() const { return m_pBtnClose; }

signals:
    void signGSSVolumn(bool bMute);
    void signGSSMotor(bool bOn);
    void signGSSInternet(bool bOn);
    void signGSSDisplay(bool bOn);

public slots:
    void slotsGSSClose();
    void slotsGSSVolumn();
    void slotsGSSMotor();
    void slotsGSSInternet();
    void slotsGSSDisplay();

private:
    void buildForm();

    QPushButton* m_pBtnClose = nullptr;
    QPushButton* m_pBtnVolumn = nullptr;
    QPushButton* m_pBtnMotor = nullptr;
    QPushButton* m_pBtnInternet = nullptr;
    QPushButton* m_pBtnDisplay = nullptr;
};
