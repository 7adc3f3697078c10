/*
 * Runs the in-game settings panel. The constructor builds the form, sets it from the start
 * parameters and only then connects it. User clicks leave as signals; for resolution, frame rate,
 * codec and video level the panel remembers the last settled id, and the host's answer either
 * makes the checked button the remembered one or puts the old one back. The host can also move a
 * check itself through slotsChangeSetting, which sends nothing in return. Account figures are
 * fetched on a pool thread and shown on the GUI thread when the job finishes.
 */
#include "view/gamesetting/floatsetting.h"

#include <QButtonGroup>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyleOption>
#include <QtConcurrent/QtConcurrent>

#include "tracery.h"
#include "view/gamesetting/floatsettingform.h"

namespace {

// Checks the group's button `id`; -1 (or an id without a button) leaves the
// group with nothing checked. No click results.
void CheckId(QButtonGroup* group, int id) {
    if (QAbstractButton* b = group->button(id)) {
        b->setChecked(true);
        return;
    }
    if (QAbstractButton* checked = group->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for the moment of clearing.
        group->setExclusive(false);
        checked->setChecked(false);
        group->setExclusive(true);
    }
}

}  // namespace

// The order matters: setupUi creates the buttons that initUI groups, initData fills the tables
// that initUI searches, and initConnect comes last so that setting the start values does not run
// the toggled slots.
FloatSetting::FloatSetting(T_FloatSettingParam param, int mode, bool showRestart, QWidget* parent) : QWidget(parent) {
    // Registered by name so that the two enums can travel as arguments of queued signals.
    qRegisterMetaType<E_SETTING_TYPE>("E_SETTING_TYPE");
    qRegisterMetaType<E_KeyCombinationType>("E_KeyCombinationType");
    m_ui = new FloatSettingForm;
    m_mode = mode;
    m_showRestart = showRestart;
    m_ui->setupUi(this);
    initData();
    initUI(param);
    initConnect();
}

// The form object is created without a Qt parent and so is deleted here; the button groups and the
// account watcher are children of the panel and go with it.
FloatSetting::~FloatSetting() { delete m_ui; }

// Fills the tables from button id to option text. initUI gives the buttons the same ids, so 3 in
// m_mapFrameRate belongs to btnZLLimit and "60fps". The texts are matched against the start
// parameters and the offered lists and are sent in signals, so a translation must leave them
// unchanged.
void FloatSetting::initData() {
    m_resolutionArmed = true;
    m_frameRateArmed = true;
    m_codecArmed = true;
    m_videoLevelArmed = true;
    // Option texts the host reads: fixed by the design.
    m_mapResolution = {{0, tr("auto")}, {1, tr("720P")}, {2, tr("1080P")}, {3, tr("1440P")}, {4, tr("2160P")}};
    m_mapFrameRate = {{0, tr("auto")}, {1, tr("30fps")}, {2, tr("45fps")}, {3, tr("60fps")}};
    m_mapCodec = {{0, tr("auto")}, {1, tr("H264")}, {2, tr("H265")}};
}

void FloatSetting::initUI(const T_FloatSettingParam& param) {
    FloatSettingForm& ui = *m_ui;
    auto group = [this](std::initializer_list<std::pair<QPushButton*, int>> buttons) {
        auto* g = new QButtonGroup(this);
        g->setExclusive(true);
        for (const auto& b : buttons) g->addButton(b.first, b.second);
        return g;
    };
    m_groupResolution =
        group({{ui.btnFBLAuto, 0}, {ui.btnFBLhd, 1}, {ui.btnFBLUltral, 2}, {ui.btnFBL2K, 3}, {ui.btnFBL4K, 4}});
    m_groupFrameRate = group({{ui.btnZLAuto, 0}, {ui.btnZLStandard, 1}, {ui.btnZLSmooth, 2}, {ui.btnZLLimit, 3}});
    m_groupCodec = group({{ui.btnBJMAuto, 0}, {ui.btnBJMH264, 1}, {ui.btnBJMH265, 2}});
    m_groupDisplay = group({{ui.btnXSOriginalDisplay, 0}, {ui.btnXSAdaptiveDisplay, 1}});
    // These ids have no text table: the id itself, 6 to 10, is what signVideoLevel carries.
    m_groupVideoLevel =
        group({{ui.btnVLLight, 6}, {ui.btnVLStandard, 7}, {ui.btnVLHD, 8}, {ui.btnVLUltra, 9}, {ui.btnVLLimit, 10}});
    m_groupHangUp = group({{ui.btnGJ5Time, 5}, {ui.btnGJ10Time, 10}});

    // Checks the button whose text equals the parameter exactly and remembers its id: "1080P"
    // checks and remembers 2. An unknown text checks nothing and leaves -1, so the first click on
    // any option counts as a change.
    auto start = [](QButtonGroup* g, const QMap<int, QString>& table, const std::string& text, int& remembered) {
        const QString wanted = QString::fromStdString(text);
        remembered = -1;
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            if (it.value() == wanted) {
                g->button(it.key())->setChecked(true);
                remembered = it.key();
            }
        }
    };
    start(m_groupResolution, m_mapResolution, param.resolution, m_oldResolution);
    start(m_groupFrameRate, m_mapFrameRate, param.frame_rate, m_oldFrameRate);
    start(m_groupCodec, m_mapCodec, param.codec, m_oldCodec);
    m_groupDisplay->button(1)->setChecked(true);
    m_groupVideoLevel->button(7)->setChecked(true);
    // Must name the button checked above, since a refused change returns to this id.
    m_videoLevel = 7;
    m_groupHangUp->button(5)->setChecked(true);

    ui.btnXSFullScreen->setChecked(param.full_screen);
    ui.btnYXNetwork->setChecked(param.show_network_info);
    ui.btnYXPicture->setChecked(param.show_picture_info);
    ui.btnYXControl->setChecked(param.show_control_info);
    ui.btnYXChart->setChecked(param.show_chat_info);
    ui.btnSBGamePadMotor->setChecked(true);

    // Hidden first for all modes; the last branch below shows widgetInfo and btnGJ again, so these
    // calls have to come before it.
    ui.widgetBJM->hide();
    ui.labBJM->hide();
    ui.btnGJ->hide();
    ui.widgetInfo->hide();
    ui.btnYXChart->hide();
    ui.btnRestartGame->setVisible(m_showRestart);
    // Mode 0 differs from mode 1 only in hiding widgetKJ too. Any other value takes the last
    // branch, where the resolution and frame rate widgets give way and widgetVideoLevel is left
    // showing.
    if (m_mode == 1) {
        ui.widgetGJ->hide();
        ui.widgetVideoLevel->hide();
    } else if (m_mode == 0) {
        ui.widgetGJ->hide();
        ui.widgetKJ->hide();
        ui.widgetVideoLevel->hide();
    } else {
        ui.widgetInfo->show();
        ui.widgetGJ->show();
        ui.btnGJ->show();
        ui.widgetZL->hide();
        ui.widgetFBL->hide();
        ui.widgetKJ->hide();
        ui.btnYXControl->hide();
        ui.btnXSOriginalDisplay->hide();
        ui.btnXSAdaptiveDisplay->hide();
    }
    ui.widgetZL_2->hide();
    ui.btnZL90FPS->hide();
    resize(630, 400);
}

void FloatSetting::initConnect() {
    FloatSettingForm& ui = *m_ui;
    connect(ui.btnRestartGame, &QPushButton::pressed, this, &FloatSetting::signRestartGame);
    // idClicked comes from a click and not from setChecked, so checks the panel sets itself are
    // not sent to the host. The toggled signals connected further down also fire on setChecked.
    const auto clicked = &QButtonGroup::idClicked;
    connect(m_groupResolution, clicked, this, &FloatSetting::slotsFBLGroupclicked);
    connect(m_groupFrameRate, clicked, this, &FloatSetting::slotsZLGroupclicked);
    connect(m_groupCodec, clicked, this, &FloatSetting::slotsBJMGroupclicked);
    connect(m_groupDisplay, clicked, this, &FloatSetting::slotsHMGroupclicked);
    connect(m_groupVideoLevel, clicked, this, &FloatSetting::slotsVLGroupclicked);
    connect(ui.btnXSFullScreen, &QPushButton::toggled, this, &FloatSetting::slotsFullScreen);
    connect(ui.btnYXNetwork, &QPushButton::toggled, this, &FloatSetting::slotsInternetInfo);
    connect(ui.btnYXPicture, &QPushButton::toggled, this, &FloatSetting::slotsScreenDisplay);
    connect(ui.btnYXControl, &QPushButton::toggled, this, &FloatSetting::slotsManipulationInfo);
    connect(ui.btnYXChart, &QPushButton::toggled, this, &FloatSetting::slotsChatMessage);
    connect(ui.btnSYVoice, &QPushButton::toggled, this, &FloatSetting::slotsAudioPlay);
    connect(ui.btnSBGamePadMotor, &QPushButton::toggled, this, &FloatSetting::slotsGamePadMotor);
    // The action buttons act on press.
    connect(ui.btnTCExit, &QPushButton::pressed, this, &FloatSetting::slotsClose);
    connect(ui.btnWinE, &QPushButton::pressed, this, &FloatSetting::slotsWinE);
    connect(ui.btnEsc, &QPushButton::pressed, this, &FloatSetting::slotsCtrlShiftEsc);
    connect(ui.btnDel, &QPushButton::pressed, this, &FloatSetting::slotsCtrlAltDel);
    connect(ui.btnGJ, &QPushButton::pressed, this, &FloatSetting::slotsHungUp);
    connect(ui.horizontalSliderLDTZ, &QSlider::valueChanged, this, &FloatSetting::slotsValueChanged);
    // Set after connecting so that slotsValueChanged writes the percentage label. No outside
    // receiver can be connected yet while the constructor runs.
    ui.horizontalSliderLDTZ->setValue(50);
}

// Rounds down to the nearest listed height: 1600 gives "1440P", and anything below 1080, 0
// included, gives "720P".
QString FloatSetting::autoResolution(int height) {
    if (height >= 2160) return QStringLiteral("2160P");
    if (height >= 1440) return QStringLiteral("1440P");
    if (height >= 1080) return QStringLiteral("1080P");
    return QStringLiteral("720P");
}

// Tells whether a click asks for something new: with 2 remembered, clicking 2 gives false and
// nothing is sent, clicking 3 gives true. The remembered id is not changed here; that waits for
// the host's answer.
bool FloatSetting::takeClick(bool& armed, int remembered, int clicked) {
    // A check the panel made on the host's word produced no click: the click
    // that arrives now is the user's, so it re-arms the group and goes on.
    armed = true;
    return clicked != remembered;
}

void FloatSetting::slotsFBLGroupclicked(int nBtn) {
    if (!takeClick(m_resolutionArmed, m_oldResolution, nBtn)) return;
    QString text = m_mapResolution.value(nBtn);
    // Auto is sent as a real resolution taken from the primary screen, so a height of 1080 sends
    // "1080P". Without a screen the height counts as 0 and "720P" goes out. The frame rate and
    // codec slots send the table's "auto" text instead.
    if (nBtn == 0) {
        QScreen* screen = QGuiApplication::primaryScreen();
        text = autoResolution(screen ? screen->geometry().height() : 0);
    }
    emit signResolution(text);
}

void FloatSetting::slotsZLGroupclicked(int nBtn) {
    if (!takeClick(m_frameRateArmed, m_oldFrameRate, nBtn)) return;
    emit signFrameRate(m_mapFrameRate.value(nBtn));
}

void FloatSetting::slotsBJMGroupclicked(int nBtn) {
    if (!takeClick(m_codecArmed, m_oldCodec, nBtn)) return;
    emit signCodec(m_mapCodec.value(nBtn));
}

// No remembered id is consulted, so clicking the checked display button again sends the signal
// again.
void FloatSetting::slotsHMGroupclicked(int nBtn) { emit signVideoDisplay(nBtn); }

void FloatSetting::slotsVLGroupclicked(int nBtn) {
    if (!takeClick(m_videoLevelArmed, m_videoLevel, nBtn)) return;
    emit signVideoLevel(nBtn);
}

void FloatSetting::slotsFullScreen(bool on) { emit signFullScreen(on); }
void FloatSetting::slotsInternetInfo(bool on) { emit signInternetInfo(on); }
void FloatSetting::slotsScreenDisplay(bool on) { emit signScreenDisplay(on); }
void FloatSetting::slotsManipulationInfo(bool on) { emit signManipulationInfo(on); }
void FloatSetting::slotsChatMessage(bool on) { emit signChatMessage(on); }

void FloatSetting::slotsAudioPlay(bool checked) {
    // The button stands for mute, so checked means play is false. Its text names what the next
    // press will do, as it does for the vibration button.
    emit signAudioPlay(!checked);
    m_ui->btnSYVoice->setText(checked ? tr("关闭静音") : tr("开启静音"));
}

void FloatSetting::slotsGamePadMotor(bool checked) {
    emit signGamePadMotor(checked);
    m_ui->btnSBGamePadMotor->setText(checked ? tr("关闭振动") : tr("开启振动"));
}

void FloatSetting::slotsClose() { emit signClose(); }

void FloatSetting::logAck(const char* step, int key) const {
    // "fisrt", "second" and "third" with the three remembered ids.
    LOG_TRACE("%s : m_oldResolution = %d, m_oldFrameRate = %d, m_oldCodec = %d,  key = %d",  // log text fixed by the design
              step, m_oldResolution, m_oldFrameRate, m_oldCodec, key);
}

// Settles a change the user asked for. key is compared as a whole value, so one answer concerns
// one setting; an unknown key is only logged. Example: with 1 remembered and 3 clicked, status 200
// remembers 3, while any other status checks 1 again.
void FloatSetting::slotsChangeSettingStatusAck(int key, int status) {
    logAck("fisrt", key);  // log text fixed by the design
    QButtonGroup* group = nullptr;
    int* remembered = nullptr;
    if (key == E_SETTING_RESOLUTION) {
        group = m_groupResolution;
        remembered = &m_oldResolution;
    } else if (key == E_SETTING_FRAME_RATE) {
        group = m_groupFrameRate;
        remembered = &m_oldFrameRate;
    } else if (key == E_SETTING_CODEC) {
        group = m_groupCodec;
        remembered = &m_oldCodec;
    }
    if (status == 200) {
        // Takes the button checked now, since the answer does not carry the option's id.
        if (group) *remembered = group->checkedId();
        logAck("third", key);
    } else {
        // A remembered -1 clears the group, which is the state it had when the start text matched
        // no option.
        if (group) CheckId(group, *remembered);
        logAck("second", key);
    }
}

// Applies a change made by the host. type is tested as bits, so several settings may be named at
// once, but they share one value, and a setting that does not know the value is left alone.
// Resolutions and frame rates come without the tables' suffix: "1080" and "60", not "1080P" and
// "60fps".
void FloatSetting::slotsChangeSetting(E_SETTING_TYPE type, QString value) {
    const int bits = static_cast<int>(type);
    if (bits & E_SETTING_RESOLUTION) {
        static const QMap<QString, int> ids = {{"2160", 4}, {"1440", 3}, {"1080", 2}, {"720", 1}};
        const int id = ids.value(value, -1);
        if (id != -1 && m_groupResolution->checkedId() != id && m_groupFrameRate->checkedId() != 0) {
            // setChecked produces no idClicked, so the change is not echoed to the host.
            // Remembering the id as well makes it the one that a later refusal returns to.
            m_groupResolution->button(id)->setChecked(true);
            m_oldResolution = id;
            m_resolutionArmed = false;
        }
    }
    if (bits & E_SETTING_FRAME_RATE) {
        const int checked = m_groupFrameRate->checkedId();
        int id = -1;
        if (value == QLatin1String("30")) {
            if (checked != 1 && checked != 0) id = 1;
        } else if (value == QLatin1String("45")) {
            if (checked != 2) id = 2;
        } else if (value == QLatin1String("60")) {
            if (checked != 3) id = 3;
        }
        if (id != -1) {
            m_groupFrameRate->button(id)->setChecked(true);
            m_oldFrameRate = id;
            m_frameRateArmed = false;
        }
    }
    if (bits & E_SETTING_CODEC) {
        const int id = value == QLatin1String("H264") ? 1 : value == QLatin1String("H265") ? 2 : -1;
        if (id != -1 && m_groupCodec->checkedId() != id && m_groupFrameRate->checkedId() != 0) {
            m_groupCodec->button(id)->setChecked(true);
            m_oldCodec = id;
            m_codecArmed = false;
        }
    }
}

void FloatSetting::slotsWinE() { emit signKeyCombination(E_KEY_WIN_E); }
void FloatSetting::slotsCtrlShiftEsc() { emit signKeyCombination(E_KEY_CTRL_SHIFT_ESC); }
void FloatSetting::slotsCtrlAltDel() { emit signKeyCombination(E_KEY_CTRL_ALT_DEL); }

void FloatSetting::slotsVideoLevelChange(bool ok) {
    if (ok) {
        // Until this answer m_videoLevel still holds the old level: with 7 remembered and 9
        // clicked, true stores 9 and false checks 7 again.
        m_videoLevel = m_groupVideoLevel->checkedId();
        return;
    }
    CheckId(m_groupVideoLevel, m_videoLevel);
    m_videoLevelArmed = false;
}

// The checked id is multiplied by 60: button 5 sends 300 and button 10 sends 600.
void FloatSetting::slotsHungUp() { emit signHangUpGame(m_groupHangUp->checkedId() * 60); }

void FloatSetting::slotsValueChanged(int value) {
    m_ui->labLDTZPersent->setText(tr("%1").arg(value));
    emit signBrightnessValue(value);
}

void FloatSetting::setSettingOptions(QString resolutions, QString frameRates, QString codecs, bool autoOnly) {
    FloatSettingForm& ui = *m_ui;
    // The auto buttons are left out of this list, so they keep their state and remain the choice
    // when autoOnly ends the function early. In that case a checked button stays checked even
    // though it is now disabled.
    for (QPushButton* b : {ui.btnFBLhd, ui.btnFBLUltral, ui.btnFBL2K, ui.btnFBL4K, ui.btnZLStandard, ui.btnZLSmooth,
                           ui.btnZLLimit, ui.btnBJMH264, ui.btnBJMH265}) {
        b->setEnabled(false);
    }
    if (autoOnly) return;
    const QStringList resolutionList = resolutions.split(QLatin1Char(','));
    auto enable = [](QButtonGroup* group, const QMap<int, QString>& table, const QStringList& list) {
        for (const QString& text : list) {
            for (auto it = table.cbegin(); it != table.cend(); ++it) {
                // Texts must match exactly, blanks included: in "720P, 1080P" the second entry
                // starts with a space and enables nothing.
                if (it.value() == text) group->button(it.key())->setEnabled(true);
            }
        }
    };
    enable(m_groupResolution, m_mapResolution, resolutionList);
    enable(m_groupFrameRate, m_mapFrameRate, frameRates.split(QLatin1Char(',')));
    enable(m_groupCodec, m_mapCodec, codecs.split(QLatin1Char(',')));
    // A checked resolution that is no longer offered gives way to the
    // highest offered one below the list's length; nothing is sent. With
    // nothing checked there is nothing to replace.
    QAbstractButton* checked = m_groupResolution->checkedButton();
    if (!checked || checked->isEnabled()) return;
    // Ids run in rising order of resolution, so counting down finds the highest first. With
    // "auto,720P,1080P" offered and 1440P checked, the search starts at 2 and checks 1080P. Id 0,
    // auto, is not tried.
    for (int id = resolutionList.size() - 1; id >= 1; --id) {
        QAbstractButton* b = m_groupResolution->button(id);
        if (!b || !b->isEnabled()) continue;
        const bool blocked = m_groupResolution->blockSignals(true);
        b->setChecked(true);
        // Puts back the earlier blocking state, not a plain false, so that a block set by a caller
        // survives.
        m_groupResolution->blockSignals(blocked);
        break;
    }
}

void FloatSetting::startUsersAccount(T_GameCloudParam param) {
    // The watcher is made on the first call and reused, so finished is connected once and each
    // poll is handled once.
    if (!m_pAccountWatcher) {
        m_pAccountWatcher = new QFutureWatcher<AccountPoll>(this);
        QPointer<FloatSetting> self(this);
        connect(m_pAccountWatcher, &QFutureWatcher<AccountPoll>::finished, this, [self] {
            if (!self) return;
            // Cleared before the result is looked at, so a failed poll does not stop the next one
            // from starting.
            self->m_bAccountRunning = false;
            const AccountPoll poll = self->m_pAccountWatcher->result();
            if (poll.ok) self->applyAccount(poll.account);
        });
    }
    if (m_bAccountRunning) return;  // the one out will bring the figures
    m_bAccountRunning = true;
    // The job works on its own copy of param and touches no member or widget, so it does not
    // depend on the panel still existing. Only the finished handler, on the watcher's thread,
    // updates the labels.
    m_pAccountWatcher->setFuture(QtConcurrent::run([param] {
        AccountPoll poll;
        const GameRequest::Kind& kind = GameTopTipWire::kind(GameTopTipWire::Panel);
        std::string text;
        int code = 0;
        QString msg;
        if (!GameRequest::post(kind, param, GameTopTipWire::form(param), text, code, msg)) return poll;
        GameRequest::LogLines log;
        poll.ok = GameTopTipWire::readAccount(GameTopTipWire::Panel, text, poll.account, log);
        GameRequest::writeLog(log);
        return poll;
    }));
}

void FloatSetting::applyAccount(const T_UsersAccount& account) {
    // free_times is divided by 60 to be shown in minutes: 180 appears as 3.
    m_ui->labTimeInfo->setText(tr("   %1分钟").arg(account.free_times / 60));
    m_ui->labVellBiInfo->setText(tr("   %1Vell币").arg(account.gold));
    m_ui->labVellZhuanInfo->setText(tr("   %1Vell钻").arg(account.coins));
}

// The empty handlers leave the event accepted. QWidget's own versions would ignore it and pass it
// to the parent, so without these a click on a bare part of the panel would reach the widget
// behind it.
void FloatSetting::mousePressEvent(QMouseEvent*) {}
void FloatSetting::mouseReleaseEvent(QMouseEvent*) {}
void FloatSetting::mouseDoubleClickEvent(QMouseEvent*) {}

// A QWidget subclass has to draw PE_Widget itself for a style sheet's background and border to
// appear.
void FloatSetting::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
