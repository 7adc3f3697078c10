// The floating settings panel: sound and vibration switches, the choices of
// resolution, frame rate, codec and picture quality, the display mode, a
// brightness slider, three key combinations for the game machine, switches
// for the information overlays, restart, hang-up with its duration, exit,
// and the user's free minutes and balances. The panel applies nothing
// itself: every user action leaves it as one of its signals. Its form is
// FloatSettingForm; which rows show depends on the layout mode.
//
// Choices that the host must confirm (resolution, frame rate, codec,
// quality) go through three states per group:
//
//   settled   the checked button is the remembered (last accepted) one
//   pending   the user clicked another button: its signal went out and it
//             shows checked; the remembered id is unchanged, so every click
//             on a button other than the remembered one sends again
//   accepted  the host's yes (slotsChangeSettingStatusAck with 200,
//             slotsVideoLevelChange(true)) makes the checked id the
//             remembered one
//   refused   the host's no checks the remembered button again (no signal)
//
// A report of the setting in force (slotsChangeSetting) settles a group on
// the reported id, pending or not. A click on the remembered button sends
// nothing. A group whose start text matched no option remembers -1, so the
// first click on any of its buttons is a change.
//
// Each choice group also has a re-arm flag, cleared when the panel checks a
// button of the group on the host's word (slotsChangeSetting, a refused
// quality) and set again by the next click. A check made in code produces no
// click, so that next click is always the user's own: it is never swallowed.
//
// The account figures come from "/users/account" (startUsersAccount): the
// POST runs on Qt's global thread pool with a copy of the launch record and
// touches nothing of the panel; its result comes back to the GUI thread
// through a future watcher owned by the panel and is dropped once the panel
// is gone.
//
// GUI thread only, apart from that request. The panel is a child widget of
// its parent and is destroyed with it.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

#include <string>

#include "other/gamecloudparam.h"
#include "view/gamesetting/gametoptipwire.h"

class FloatSettingForm;
class QButtonGroup;
template <typename T>
class QFutureWatcher;

struct T_FloatSettingParam {
    bool full_screen = false;
    bool show_network_info = false;
    bool show_picture_info = false;
    bool show_control_info = false;
    bool show_chat_info = false;
    std::string resolution;  // UTF-8, a text of the resolution table
    std::string frame_rate;  // UTF-8, a text of the frame-rate table
    std::string codec;       // UTF-8, a text of the codec table
};

// The bits of slotsChangeSetting's first argument.
enum E_SETTING_TYPE { E_SETTING_RESOLUTION = 1, E_SETTING_FRAME_RATE = 2, E_SETTING_CODEC = 4 };

// The key combinations sent to the game machine.
enum E_KeyCombinationType { E_KEY_WIN_E = 0, E_KEY_CTRL_SHIFT_ESC = 1, E_KEY_CTRL_ALT_DEL = 2 };

class FloatSetting : public QWidget {
    Q_OBJECT
public:
    // mode 0: the stream rows (resolution, frame rate, display) without the
    // shortcuts; 1: with the shortcuts; any other: the cloud rows (quality,
    // hang-up, account figures).
    FloatSetting(T_FloatSettingParam param, int mode, bool showRestart, QWidget* parent);
    ~FloatSetting() override;

    // Limits the usable resolution, frame-rate and codec buttons to the
    // listed option texts (comma-separated); with autoOnly only the "auto"
    // buttons stay usable.
    void setSettingOptions(QString resolutions, QString frameRates, QString codecs, bool autoOnly);
    // Starts the account request on the pool and returns at once.
    void startUsersAccount(T_GameCloudParam param);

    // The resolution sent for "auto" on a primary screen `height` pixels
    // high.
    static QString autoResolution(int height);

    FloatSettingForm* form() const { return m_ui; }
    QButtonGroup* resolutionGroup() const { return m_groupResolution; }
    QButtonGroup* frameRateGroup() const { return m_groupFrameRate; }
    QButtonGroup* codecGroup() const { return m_groupCodec; }
    QButtonGroup* displayGroup() const { return m_groupDisplay; }
    QButtonGroup* videoLevelGroup() const { return m_groupVideoLevel; }
    QButtonGroup* hangUpGroup() const { return m_groupHangUp; }
    int oldResolution() const { return m_oldResolution; }
    int oldFrameRate() const { return m_oldFrameRate; }
    int oldCodec() const { return m_oldCodec; }
    int videoLevel() const { return m_videoLevel; }
    bool resolutionArmed() const { return m_resolutionArmed; }
    bool frameRateArmed() const { return m_frameRateArmed; }
    bool codecArmed() const { return m_codecArmed; }
    bool videoLevelArmed() const { return m_videoLevelArmed; }
    bool accountRunning() const { return m_bAccountRunning; }

signals:
    void signFullScreen(bool);
    void signInternetInfo(bool);
    void signScreenDisplay(bool);
    void signManipulationInfo(bool);
    void signChatMessage(bool);
    void signResolution(QString);
    void signFrameRate(QString);
    void signCodec(QString);
    void signVideoDisplay(int);
    void signVideoLevel(int);
    void signAudioPlay(bool);
    void signGamePadMotor(bool);
    void signClose();
    void signKeyCombination(E_KeyCombinationType);
    void signHangUpGame(int);
    void signRestartGame();
    void signBrightnessValue(int);

public slots:
    void slotsFBLGroupclicked(int nBtn);
    void slotsZLGroupclicked(int nBtn);
    void slotsBJMGroupclicked(int nBtn);
    void slotsHMGroupclicked(int nBtn);
    void slotsVLGroupclicked(int nBtn);
    void slotsFullScreen(bool);
    void slotsInternetInfo(bool);
    void slotsScreenDisplay(bool);
    void slotsManipulationInfo(bool);
    void slotsChatMessage(bool);
    void slotsAudioPlay(bool);
    void slotsGamePadMotor(bool);
    void slotsClose();
    void slotsChangeSettingStatusAck(int key, int status);
    void slotsChangeSetting(E_SETTING_TYPE type, QString value);
    void slotsWinE();
    void slotsCtrlShiftEsc();
    void slotsCtrlAltDel();
    void slotsVideoLevelChange(bool ok);
    void slotsHungUp();
    void slotsValueChanged(int value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void initData();
    void initUI(const T_FloatSettingParam& param);
    void initConnect();
    // One click in a confirmed choice group: false when nothing is to be
    // sent (the remembered button, or the click re-arms the group).
    bool takeClick(bool& armed, int remembered, int clicked);
    void logAck(const char* step, int key) const;
    void applyAccount(const T_UsersAccount& account);

    struct AccountPoll {
        bool ok = false;
        T_UsersAccount account;
    };

    FloatSettingForm* m_ui = nullptr;
    bool m_resolutionArmed = true;
    bool m_frameRateArmed = true;
    bool m_codecArmed = true;
    bool m_videoLevelArmed = true;
    QButtonGroup* m_groupResolution = nullptr;
    QButtonGroup* m_groupFrameRate = nullptr;
    QButtonGroup* m_groupCodec = nullptr;
    QButtonGroup* m_groupDisplay = nullptr;
    QButtonGroup* m_groupVideoLevel = nullptr;
    QButtonGroup* m_groupHangUp = nullptr;
    int m_oldResolution = -1;
    int m_oldFrameRate = -1;
    int m_oldCodec = -1;
    int m_videoLevel = 7;
    QMap<int, QString> m_mapFrameRate;
    QMap<int, QString> m_mapResolution;
    QMap<int, QString> m_mapCodec;
    int m_mode = 0;
    bool m_showRestart = false;
    QFutureWatcher<AccountPoll>* m_pAccountWatcher = nullptr;
    bool m_bAccountRunning = false;
};

Q_DECLARE_METATYPE(E_SETTING_TYPE)
Q_DECLARE_METATYPE(E_KeyCombinationType)
