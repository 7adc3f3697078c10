// The floating settings panel offscreen: start states per record and mode,
// the confirmed choice groups through a table of state transitions
// (pending, accepted, refused, reported), the host's reports and the option
// limits, the switches and action buttons, and the account figures from the
// local service's "/users/account".
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QThreadPool>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "AccountServiceFixture.h"
#include "BackendServer.h"
#include "QtWaitFor.h"
#include "StyleSheetPictures.h"
#include "UsersAccount.h"
#include "view/gamesetting/floatsetting.h"
#include "view/gamesetting/floatsettingform.h"

using kqservice::AccountFigures;
using kqservice::ScriptedReply;
using kqservice::UsersAccount;
using testsupport::WaitForQt;

namespace {

// Sets just the three option texts. The defaults land on ids 2, 0 and 1 of their groups: the
// resolution ids run from 1 (720P) to 4 (2160P), the frame rates from 1 (30fps) to 3 (60fps), the
// codecs are 1 (H264) and 2 (H265), and 0 is "auto" in each group.
T_FloatSettingParam Record(const char* resolution = "1080P", const char* frameRate = "auto",
                           const char* codec = "H264") {
    T_FloatSettingParam p;
    p.resolution = resolution;
    p.frame_rate = frameRate;
    p.codec = codec;
    return p;
}

// A panel under an owner widget that stays hidden unless a test shows it. The order of the members
// matters: they are initialized as declared, so the owner must exist before the panel takes it as
// parent, and the panel before its form is bound to ui. Destroying the owner destroys the panel,
// after which panel and ui dangle.
struct Panel {
    explicit Panel(const T_FloatSettingParam& p = Record(), int mode = 0, bool restart = true)
        : owner(new QWidget), panel(new FloatSetting(p, mode, restart, owner.get())), ui(*panel->form()) {}
    // Sends a press and a release through Qt's event handling, so the button's own state and its
    // group change as they do for a user. Calling a slot directly skips that part.
    void click(QPushButton* b) const { QTest::mouseClick(b, Qt::LeftButton); }
    std::unique_ptr<QWidget> owner;
    FloatSetting* panel;
    FloatSettingForm& ui;
};

}  // namespace

TEST(FloatSetting, StartsFromTheRecordWithoutASignal) {
    // Two of the three information switches are turned on and the picture switch is left out, so a
    // mix-up between the flags and their buttons shows below.
    T_FloatSettingParam p = Record("1080P", "auto", "H264");
    p.show_network_info = true;
    p.show_control_info = true;
    Panel s(p);
    EXPECT_TRUE(s.ui.btnFBLUltral->isChecked());
    EXPECT_TRUE(s.ui.btnZLAuto->isChecked());
    EXPECT_TRUE(s.ui.btnBJMH264->isChecked());
    // The remembered ids must agree with the checked buttons from the start, or the first click
    // would be compared with the wrong choice.
    EXPECT_EQ(2, s.panel->oldResolution());
    EXPECT_EQ(0, s.panel->oldFrameRate());
    EXPECT_EQ(1, s.panel->oldCodec());
    EXPECT_EQ(7, s.panel->videoLevel());
    EXPECT_TRUE(s.ui.btnVLStandard->isChecked());
    EXPECT_TRUE(s.ui.btnXSAdaptiveDisplay->isChecked());
    EXPECT_TRUE(s.ui.btnGJ5Time->isChecked());
    EXPECT_TRUE(s.ui.btnSBGamePadMotor->isChecked());
    EXPECT_FALSE(s.ui.btnXSFullScreen->isChecked());
    EXPECT_TRUE(s.ui.btnYXNetwork->isChecked());
    EXPECT_FALSE(s.ui.btnYXPicture->isChecked());
    EXPECT_TRUE(s.ui.btnYXControl->isChecked());
    EXPECT_EQ(QStringLiteral("50"), s.ui.labLDTZPersent->text());
    EXPECT_EQ(50, s.ui.horizontalSliderLDTZ->value());
    EXPECT_EQ(QSize(630, 400), s.panel->size());
    // An armed group treats a change as the user's. A host report or a refused quality change
    // disarms its group, and the next click arms it again, as the tests below show.
    EXPECT_TRUE(s.panel->resolutionArmed() && s.panel->frameRateArmed() && s.panel->codecArmed() &&
                s.panel->videoLevelArmed());

    // A click on the remembered button sends nothing.
    QSignalSpy resolution(s.panel, &FloatSetting::signResolution);
    s.click(s.ui.btnFBLUltral);
    EXPECT_EQ(0, resolution.count());

    // Texts that match no option check nothing; the first click on any
    // button of such a group is a change.
    Panel none(Record("8K", "99fps", "AV1"));
    // With no match, the group must not fall back to "auto": a checked "auto" button would claim a
    // setting that the record does not hold.
    EXPECT_EQ(nullptr, none.panel->resolutionGroup()->checkedButton());
    EXPECT_EQ(nullptr, none.panel->frameRateGroup()->checkedButton());
    EXPECT_EQ(nullptr, none.panel->codecGroup()->checkedButton());
    QSignalSpy frameRate(none.panel, &FloatSetting::signFrameRate);
    none.click(none.ui.btnZLAuto);
    ASSERT_EQ(1, frameRate.count());
    EXPECT_EQ(QStringLiteral("auto"), frameRate[0][0].toString());
}

// The rows are named by pointers to members of the form, so that one table serves a new panel for
// each case.
TEST(FloatSetting, ModesShowTheirRows) {
    const struct {
        int mode;
        bool restart;
        std::vector<QWidget * FloatSettingForm::*> shown;
        std::vector<QWidget * FloatSettingForm::*> hidden;
    } cases[] = {
        {0,
         true,
         {&FloatSettingForm::widgetSY, &FloatSettingForm::widgetFBL, &FloatSettingForm::widgetLDTZ,
          &FloatSettingForm::widgetYX, &FloatSettingForm::widgetTC, &FloatSettingForm::widgetZL,
          &FloatSettingForm::widgetXS},
         {&FloatSettingForm::widgetGJ, &FloatSettingForm::widgetKJ, &FloatSettingForm::widgetVideoLevel,
          &FloatSettingForm::widgetBJM, &FloatSettingForm::widgetInfo, &FloatSettingForm::widgetZL_2}},
        {1,
         false,
         {&FloatSettingForm::widgetKJ, &FloatSettingForm::widgetFBL, &FloatSettingForm::widgetZL},
         {&FloatSettingForm::widgetGJ, &FloatSettingForm::widgetVideoLevel, &FloatSettingForm::widgetBJM,
          &FloatSettingForm::widgetInfo, &FloatSettingForm::widgetZL_2}},
        {2,
         true,
         {&FloatSettingForm::widgetInfo, &FloatSettingForm::widgetGJ, &FloatSettingForm::widgetVideoLevel,
          &FloatSettingForm::widgetSY, &FloatSettingForm::widgetXS},
         {&FloatSettingForm::widgetZL, &FloatSettingForm::widgetFBL, &FloatSettingForm::widgetKJ,
          &FloatSettingForm::widgetBJM, &FloatSettingForm::widgetZL_2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Panel s(Record(), c.mode, c.restart);
        // isVisibleTo() tells whether the widget would show if the panel did. The owner is not
        // shown here, so isVisible() would be false for every row and prove nothing.
        for (auto member : c.shown)
            EXPECT_TRUE((s.ui.*member)->isVisibleTo(s.panel)) << (s.ui.*member)->objectName().toStdString();
        for (auto member : c.hidden)
            EXPECT_FALSE((s.ui.*member)->isVisibleTo(s.panel)) << (s.ui.*member)->objectName().toStdString();
        // The restart button follows the constructor's flag and not a row of the table; the case
        // with mode 1 passes false to show it hidden.
        EXPECT_EQ(c.restart, s.ui.btnRestartGame->isVisibleTo(s.panel));
        EXPECT_EQ(c.mode == 2, s.ui.btnGJ->isVisibleTo(s.panel));
        EXPECT_EQ(c.mode != 2, s.ui.btnYXControl->isVisibleTo(s.panel));
        EXPECT_EQ(c.mode != 2, s.ui.btnXSAdaptiveDisplay->isVisibleTo(s.panel));
        // These two stay hidden in all three modes, so tests that need such a button must act on
        // it from code.
        EXPECT_FALSE(s.ui.btnYXChart->isVisibleTo(s.panel));
        EXPECT_FALSE(s.ui.btnZL90FPS->isVisibleTo(s.panel));
    }
}

// One step of a confirmed choice group: a user click or a host answer, then
// what was sent, what is checked and what is remembered.
struct Step {
    // Ack is the host's status for a setting, Report a value the host sends unasked. VideoAnswer
    // is the yes or no to a quality change and occurs in the quality test alone.
    enum Kind { Click, Ack, VideoAnswer, Report } kind;
    int arg;            // click: button id; ack: status; video answer: 1/0; report: unused
    const char* value;  // report value
    const char* sent;   // "" when nothing is sent
    // The checked id moves at the click, the remembered id at an acceptance or a report. While the
    // two differ, a request is pending, and a refusal brings the checked id back to the remembered
    // one.
    int checked;
    int remembered;
};

// Plays the table on one panel, so each row starts from the state the row before left. For
// example, 1440P is accepted (3, 3), a click on 720P makes it (1, 3), and a report of "2160"
// overrides both and gives (4, 4).
TEST(FloatSetting, ResolutionStatesPendingAcceptedRefusedReported) {
    // Remembered 1080P (id 2), frame rate 30fps so that reports apply.
    const Step steps[] = {
        {Step::Click, 4, "", "2160P", 4, 2},  // pending
        {Step::Ack, 500, "", "", 2, 2},       // refused: back to 1080P
        {Step::Click, 3, "", "1440P", 3, 2},  // pending
        {Step::Click, 3, "", "1440P", 3, 2},  // still pending: sent again
        {Step::Ack, 200, "", "", 3, 3},       // accepted
        {Step::Click, 3, "", "", 3, 3},       // settled: nothing
        {Step::Click, 1, "", "720P", 1, 3},   // pending
        {Step::Report, 0, "2160", "", 4, 4},  // reported: settles on 4
        {Step::Click, 4, "", "", 4, 4},       // the next click is the user's: settled, nothing
        {Step::Click, 2, "", "1080P", 2, 4},  // pending
        {Step::Ack, 200, "", "", 2, 2},       // accepted
        {Step::Report, 0, "1080", "", 2, 2},  // already checked: nothing changes
        {Step::Report, 0, "999", "", 2, 2},   // no such value
    };
    Panel s(Record("1080P", "30fps", "H264"));
    QSignalSpy sent(s.panel, &FloatSetting::signResolution);
    int n = 0;
    for (const Step& step : steps) {
        // Puts the row's index, counted from 0, into any failure message.
        SCOPED_TRACE(n++);
        // Forgets the signals of earlier rows, so that the counts below belong to this step alone.
        sent.clear();
        switch (step.kind) {
        case Step::Click:
            // The id must exist in the group: button() returns null for an unknown id, and the
            // click needs a real button.
            s.click(qobject_cast<QPushButton*>(s.panel->resolutionGroup()->button(step.arg)));
            break;
        case Step::Ack:
            s.panel->slotsChangeSettingStatusAck(E_SETTING_RESOLUTION, step.arg);
            break;
        case Step::Report:
            // Reports carry the bare number, "2160", while the signal sends "2160P".
            s.panel->slotsChangeSetting(E_SETTING_RESOLUTION, QString::fromLatin1(step.value));
            break;
        case Step::VideoAnswer:
            break;
        }
        // Tests the first character: an empty text ends at once, which marks a row where no signal
        // may be sent.
        if (*step.sent) {
            ASSERT_EQ(1, sent.count());
            EXPECT_EQ(QString::fromLatin1(step.sent), sent[0][0].toString());
        } else {
            EXPECT_EQ(0, sent.count());
        }
        EXPECT_EQ(step.checked, s.panel->resolutionGroup()->checkedId());
        EXPECT_EQ(step.remembered, s.panel->oldResolution());
    }
    // Answers for another key change nothing but the log.
    s.click(s.ui.btnFBL4K);
    // The click on 4K is still pending here. If an answer for another key were taken for the
    // resolution's, status 200 would make 4 the remembered id and status 500 would check 2 again.
    s.panel->slotsChangeSettingStatusAck(E_SETTING_FRAME_RATE, 200);
    s.panel->slotsChangeSettingStatusAck(E_SETTING_CODEC, 500);
    s.panel->slotsChangeSettingStatusAck(8, 200);
    EXPECT_EQ(4, s.panel->resolutionGroup()->checkedId());
    EXPECT_EQ(2, s.panel->oldResolution());
    // Holds when the remembered frame rate is still id 1, the record's 30fps: accepting a setting
    // with no change pending leaves it as it was.
    EXPECT_EQ(1, s.panel->oldFrameRate() == 1 ? 1 : 0);
}

// The quality group has no status codes: the host answers yes or no, and the signal carries the
// button's id as a number. The group starts on 7. Two clicks in a row, 10 and then 9, leave one
// pending choice, and the acceptance settles on the later one.
TEST(FloatSetting, QualityStatesPendingAcceptedRefused) {
    const Step steps[] = {
        {Step::Click, 8, "", "8", 8, 7},       // pending
        {Step::VideoAnswer, 0, "", "", 7, 7},  // refused: back to 7, group disarmed
        {Step::Click, 7, "", "", 7, 7},        // the user's click re-arms; it is the remembered one
        {Step::Click, 10, "", "10", 10, 7},    // pending
        {Step::Click, 9, "", "9", 9, 7},       // pending again
        {Step::VideoAnswer, 1, "", "", 9, 9},  // accepted
        {Step::Click, 9, "", "", 9, 9},        // settled
        {Step::Click, 6, "", "6", 6, 9},       // pending
        {Step::VideoAnswer, 1, "", "", 6, 6},  // accepted
    };
    // Mode 2 is the one of the three modes that shows the quality row.
    Panel s(Record(), 2);
    QSignalSpy sent(s.panel, &FloatSetting::signVideoLevel);
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n++);
        sent.clear();
        if (step.kind == Step::Click) {
            s.click(qobject_cast<QPushButton*>(s.panel->videoLevelGroup()->button(step.arg)));
        } else {
            s.panel->slotsVideoLevelChange(step.arg != 0);
            // Checking the old button again after a refusal must not count as a choice by the
            // user, so the group is disarmed until the next click.
            if (step.arg == 0) {
                EXPECT_FALSE(s.panel->videoLevelArmed());
            }
        }
        if (*step.sent) {
            ASSERT_EQ(1, sent.count());
            EXPECT_EQ(QString::fromLatin1(step.sent).toInt(), sent[0][0].toInt());
        } else {
            EXPECT_EQ(0, sent.count());
        }
        EXPECT_EQ(step.checked, s.panel->videoLevelGroup()->checkedId());
        EXPECT_EQ(step.remembered, s.panel->videoLevel());
    }
    // The refusal in the second row disarmed the group, the click after it armed it again, and the
    // acceptances since then must leave it armed.
    EXPECT_TRUE(s.panel->videoLevelArmed());
}

TEST(FloatSetting, AutoResolutionFollowsThePrimaryScreen) {
    const struct {
        int height;
        const char* text;
    } cases[] = {{4320, "2160P"}, {2160, "2160P"}, {2159, "1440P"}, {1440, "1440P"}, {1439, "1080P"},
                 {1080, "1080P"}, {1079, "720P"},  {600, "720P"},   {0, "720P"}};
    // Each limit belongs to the higher step: 1440 gives "1440P", 1439 gives "1080P". There is no
    // lower bound, so a height of 0 still gives "720P".
    for (const auto& c : cases) EXPECT_EQ(QString::fromLatin1(c.text), FloatSetting::autoResolution(c.height));

    Panel s(Record("1080P", "30fps", "H264"));
    QSignalSpy sent(s.panel, &FloatSetting::signResolution);
    s.click(s.ui.btnFBLAuto);
    ASSERT_EQ(1, sent.count());
    // The signal carries the resolution worked out from the screen, not the text "auto". Computing
    // the expected text from the same screen keeps the test independent of the machine's screen
    // size.
    EXPECT_EQ(FloatSetting::autoResolution(QGuiApplication::primaryScreen()->geometry().height()),
              sent[0][0].toString());
}

TEST(FloatSetting, FrameRateAndCodecChoicesAndReports) {
    Panel s(Record("1080P", "60fps", "H265"));
    QSignalSpy frameRate(s.panel, &FloatSetting::signFrameRate);
    QSignalSpy codec(s.panel, &FloatSetting::signCodec);
    s.click(s.ui.btnZLAuto);
    ASSERT_EQ(1, frameRate.count());
    EXPECT_EQ(QStringLiteral("auto"), frameRate[0][0].toString());
    // Accepting "auto" makes 0 the remembered frame rate, and the reports below are judged by
    // that.
    s.panel->slotsChangeSettingStatusAck(E_SETTING_FRAME_RATE, 200);
    EXPECT_EQ(0, s.panel->oldFrameRate());
    // The codec row is hidden; a click from code still sends "auto".
    s.panel->slotsBJMGroupclicked(0);
    ASSERT_EQ(1, codec.count());
    EXPECT_EQ(QStringLiteral("auto"), codec[0][0].toString());

    // With frame rate "auto": "30" and resolution and codec reports change
    // nothing, "45" applies.
    s.panel->slotsChangeSetting(E_SETTING_FRAME_RATE, "30");
    EXPECT_EQ(0, s.panel->frameRateGroup()->checkedId());
    s.panel->slotsChangeSetting(E_SETTING_RESOLUTION, "720");
    EXPECT_EQ(2, s.panel->resolutionGroup()->checkedId());
    s.panel->slotsChangeSetting(E_SETTING_CODEC, "H264");
    // Still H265 (id 2) for two reasons: the slot called above sent "auto" without checking its
    // button, and the report of H264 was ignored.
    EXPECT_EQ(2, s.panel->codecGroup()->checkedId());
    s.panel->slotsChangeSetting(E_SETTING_FRAME_RATE, "45");
    EXPECT_EQ(2, s.panel->frameRateGroup()->checkedId());
    EXPECT_EQ(2, s.panel->oldFrameRate());
    // The report checked a button from code; the group stays disarmed so that this is not sent
    // back to the host as a choice.
    EXPECT_FALSE(s.panel->frameRateArmed());
    // Both bits with one value: no resolution is "60", the frame rate is.
    s.panel->slotsChangeSetting(static_cast<E_SETTING_TYPE>(3), "60");
    // One call offers the same value to both settings, and each takes it only if it has such an
    // option: the resolution stays on 2 and the frame rate goes to 3.
    EXPECT_EQ(2, s.panel->resolutionGroup()->checkedId());
    EXPECT_EQ(3, s.panel->frameRateGroup()->checkedId());
    // Now not "auto": "30" and the codec apply.
    s.panel->slotsChangeSetting(E_SETTING_FRAME_RATE, "30");
    EXPECT_EQ(1, s.panel->frameRateGroup()->checkedId());
    s.panel->slotsChangeSetting(E_SETTING_CODEC, "H264");
    EXPECT_EQ(1, s.panel->codecGroup()->checkedId());
    EXPECT_EQ(1, s.panel->oldCodec());
    EXPECT_FALSE(s.panel->codecArmed());
    // Still the single signal from the click at the start: none of the reports since then was sent
    // back to the host.
    EXPECT_EQ(1, frameRate.count());
    EXPECT_EQ(1, codec.count());
    // A refused frame rate goes back to the remembered one.
    s.click(s.ui.btnZLSmooth);
    EXPECT_TRUE(s.panel->frameRateArmed());
    // The group returns to 1, which the report of "30" made the remembered id, and not to the
    // 60fps that the record began with.
    s.panel->slotsChangeSettingStatusAck(E_SETTING_FRAME_RATE, 403);
    EXPECT_EQ(1, s.panel->frameRateGroup()->checkedId());
}

TEST(FloatSetting, OptionLimits) {
    Panel s(Record("2160P", "30fps", "H264"));
    QSignalSpy sent(s.panel, &FloatSetting::signResolution);
    // The first three arguments list the resolutions, frame rates and codecs on offer. With false
    // as the last one, options that are not listed are disabled. The "auto" buttons stay enabled,
    // even for the codecs, whose list does not name "auto".
    s.panel->setSettingOptions("auto,720P,1080P", "auto,30fps", "H264", false);
    for (QPushButton* b : {s.ui.btnFBLhd, s.ui.btnFBLUltral, s.ui.btnZLStandard, s.ui.btnBJMH264, s.ui.btnFBLAuto,
                           s.ui.btnZLAuto, s.ui.btnBJMAuto}) {
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    }
    for (QPushButton* b : {s.ui.btnFBL2K, s.ui.btnFBL4K, s.ui.btnZLSmooth, s.ui.btnZLLimit, s.ui.btnBJMH265}) {
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    }
    // The checked 4K gave way to id 2 (three items, minus one), silently.
    EXPECT_TRUE(s.ui.btnFBLUltral->isChecked());
    // The replacement changes the checked button alone. The remembered id stays on 4, because
    // neither the user chose nor the host confirmed another resolution.
    EXPECT_EQ(4, s.panel->oldResolution());
    EXPECT_EQ(0, sent.count());

    Panel only(Record("2160P", "30fps", "H264"));
    // The same lists with true: every option checked below is disabled, listed or not, and the
    // checked buttons stay as they are, even 4K, which the list lacks.
    only.panel->setSettingOptions("auto,720P,1080P", "auto,30fps", "H264", true);
    for (QPushButton* b :
         {only.ui.btnFBLhd, only.ui.btnFBLUltral, only.ui.btnFBL2K, only.ui.btnFBL4K, only.ui.btnZLStandard,
          only.ui.btnZLSmooth, only.ui.btnZLLimit, only.ui.btnBJMH264, only.ui.btnBJMH265}) {
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    }
    EXPECT_TRUE(only.ui.btnFBL4K->isChecked());
    EXPECT_TRUE(only.ui.btnZLStandard->isChecked());

    // Nothing checked: nothing to replace.
    Panel none(Record("8K", "30fps", "H264"));
    // The record's "8K" matches no button, so the step that replaces a checked but disabled option
    // must cope with a group that has no checked button.
    none.panel->setSettingOptions("auto,720P", "auto", "", false);
    EXPECT_EQ(nullptr, none.panel->resolutionGroup()->checkedButton());
}

TEST(FloatSetting, SwitchesAndActionButtons) {
    Panel s(Record(), 2);
    QSignalSpy audio(s.panel, &FloatSetting::signAudioPlay);
    QSignalSpy motor(s.panel, &FloatSetting::signGamePadMotor);
    // Sound is on at the start, so the first click sends false. The button's text names what the
    // next click will do, not the present state: once muted, it offers to end the muting.
    s.click(s.ui.btnSYVoice);  // muted
    ASSERT_EQ(1, audio.count());
    EXPECT_FALSE(audio[0][0].toBool());
    EXPECT_EQ(QString::fromUtf8("关闭静音"), s.ui.btnSYVoice->text());
    s.click(s.ui.btnSYVoice);
    EXPECT_TRUE(audio[1][0].toBool());
    EXPECT_EQ(QString::fromUtf8("开启静音"), s.ui.btnSYVoice->text());
    s.click(s.ui.btnSBGamePadMotor);  // off
    EXPECT_FALSE(motor[0][0].toBool());
    EXPECT_EQ(QString::fromUtf8("开启振动"), s.ui.btnSBGamePadMotor->text());
    s.click(s.ui.btnSBGamePadMotor);
    EXPECT_TRUE(motor[1][0].toBool());
    EXPECT_EQ(QString::fromUtf8("关闭振动"), s.ui.btnSBGamePadMotor->text());

    QSignalSpy full(s.panel, &FloatSetting::signFullScreen);
    QSignalSpy net(s.panel, &FloatSetting::signInternetInfo);
    QSignalSpy pic(s.panel, &FloatSetting::signScreenDisplay);
    QSignalSpy control(s.panel, &FloatSetting::signManipulationInfo);
    QSignalSpy chat(s.panel, &FloatSetting::signChatMessage);
    s.click(s.ui.btnXSFullScreen);
    s.click(s.ui.btnYXNetwork);
    s.click(s.ui.btnYXPicture);
    // This switch and the next are hidden in mode 2, so they are toggled from code instead of by
    // the mouse.
    s.ui.btnYXControl->toggle();
    s.ui.btnYXChart->toggle();
    for (QSignalSpy* spy : {&full, &net, &pic, &control, &chat}) {
        ASSERT_EQ(1, spy->count());
        EXPECT_TRUE((*spy)[0][0].toBool());
    }

    QSignalSpy display(s.panel, &FloatSetting::signVideoDisplay);
    s.ui.btnXSAdaptiveDisplay->show();
    // Unlike the confirmed groups, this one remembers nothing to compare with, so a click on the
    // checked button is sent as well.
    s.panel->displayGroup()->button(1)->click();  // the checked one sends too
    s.panel->displayGroup()->button(0)->click();
    ASSERT_EQ(2, display.count());
    EXPECT_EQ(1, display[0][0].toInt());
    EXPECT_EQ(0, display[1][0].toInt());

    QSignalSpy keys(s.panel, &FloatSetting::signKeyCombination);
    QSignalSpy hangUp(s.panel, &FloatSetting::signHangUpGame);
    QSignalSpy restart(s.panel, &FloatSetting::signRestartGame);
    QSignalSpy close(s.panel, &FloatSetting::signClose);
    // Action buttons act on press.
    for (QPushButton* b : {s.ui.btnWinE, s.ui.btnEsc, s.ui.btnDel}) {
        // Shown first, since the mode may hide the button and the press is meant to reach a
        // visible one.
        b->show();
        QTest::mousePress(b, Qt::LeftButton);
        QTest::mouseRelease(b, Qt::LeftButton);
    }
    ASSERT_EQ(3, keys.count());
    // The values follow the order of the buttons in the loop above: 0, 1, 2.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i, keys[i][0].value<E_KeyCombinationType>());
    QTest::mousePress(s.ui.btnGJ, Qt::LeftButton);
    // Checked before the release, which proves that the press alone sends it. The choice of 5 is
    // checked from the start and gives 5 x 60 = 300; the choice of 10 below gives 600.
    EXPECT_EQ(300, hangUp[0][0].toInt());
    QTest::mouseRelease(s.ui.btnGJ, Qt::LeftButton);
    s.ui.btnGJ10Time->click();
    QTest::mousePress(s.ui.btnGJ, Qt::LeftButton);
    EXPECT_EQ(600, hangUp[1][0].toInt());
    QTest::mouseRelease(s.ui.btnGJ, Qt::LeftButton);
    QTest::mousePress(s.ui.btnRestartGame, Qt::LeftButton);
    EXPECT_EQ(1, restart.count());
    QTest::mouseRelease(s.ui.btnRestartGame, Qt::LeftButton);
    QTest::mousePress(s.ui.btnTCExit, Qt::LeftButton);
    EXPECT_EQ(1, close.count());

    QSignalSpy brightness(s.panel, &FloatSetting::signBrightnessValue);
    // The slider starts at 50, so both calls change its value and each sends one signal. The
    // second asks for 0 and arrives as 1, in the signal and in the label.
    s.ui.horizontalSliderLDTZ->setValue(100);
    s.ui.horizontalSliderLDTZ->setValue(0);  // held at 1
    ASSERT_EQ(2, brightness.count());
    EXPECT_EQ(100, brightness[0][0].toInt());
    EXPECT_EQ(1, brightness[1][0].toInt());
    EXPECT_EQ(QStringLiteral("1"), s.ui.labLDTZPersent->text());
}

// The fixture supplies the scripted account service, the backend that records requests, and the
// record that the panel starts its query with.
class FloatSettingAccount : public gamesettingtest::AccountServiceFixture {};

TEST_F(FloatSettingAccount, FiguresArriveOnTheGuiThread) {
    AccountFigures f;
    // One second short of an hour: 3599 / 60 is 59 with 59 left over, so the label must round down
    // to 59 minutes.
    f.freeTimes = 3599;
    f.gold = 12;
    f.coins = 5;
    account.SetAccount(f);
    Panel s(Record(), 2);
    s.panel->startUsersAccount(record);
    // The wait keeps Qt's event loop running; without it a result handed to the GUI thread would
    // not be delivered.
    ASSERT_TRUE(WaitForQt([&] { return !s.panel->accountRunning(); }));
    EXPECT_EQ(QString::fromUtf8("   59分钟"), s.ui.labTimeInfo->text());
    EXPECT_EQ(QString::fromUtf8("   12Vell币"), s.ui.labVellBiInfo->text());
    EXPECT_EQ(QString::fromUtf8("   5Vell钻"), s.ui.labVellZhuanInfo->text());
    // A reply without "coins" leaves the figures as they were.
    account.SetReply(R"({"status":200,"msg":"ok","data":{"free_times":60,"gold":1}})");
    s.panel->startUsersAccount(record);
    ASSERT_TRUE(WaitForQt([&] { return !s.panel->accountRunning(); }));
    // Two requests show that the second reply was really fetched. Its gold of 1 must not replace
    // the 12, although that field itself is present: an incomplete reply is dropped as a whole.
    EXPECT_EQ(2u, backend.RequestsTo("/users/account").size());
    EXPECT_EQ(QString::fromUtf8("   12Vell币"), s.ui.labVellBiInfo->text());
}

TEST_F(FloatSettingAccount, AReplyAfterThePanelIsGoneIsDropped) {
    std::promise<void> release;
    ScriptedReply held = ScriptedReply::Json(UsersAccount::AccountReply(AccountFigures()));
    // The service holds this reply back until the promise is fulfilled, which lets the test
    // destroy the panel while the request is under way.
    held.release = release.get_future().share();
    backend.PushReply("/users/account", held);
    auto s = std::make_unique<Panel>(Record(), 2);
    s->panel->startUsersAccount(record);
    // The request must have reached the service before the panel goes, or the test would not cover
    // a reply that arrives late.
    ASSERT_TRUE(WaitForQt([&] { return backend.RequestsTo("/users/account").size() == 1; }));
    s.reset();
    release.set_value();
    // Lets the pool's jobs finish, for up to 30 seconds, and then runs the event loop briefly, so
    // that a result still queued for the GUI thread is delivered while the test can notice a
    // crash.
    QThreadPool::globalInstance()->waitForDone(30000);
    QTest::qWait(20);
    // There is no state left to compare: getting here without a crash is the result.
    SUCCEED();
}

TEST(FloatSetting, TheStyleSheetSelectsTheFormsNames) {
    QFile qss(":/qss/Static/qss/floatsetting.qss");
    ASSERT_TRUE(qss.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(qss.readAll());
    // Every picture the rules name is in the resources.
    EXPECT_EQ(3, gamesettingtest::CheckPicturesNamed(text));
    // The index of the application style sheet names it.
    QFile index(":/qss/Static/qss/qss.qss");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(index.readAll()).contains("floatsetting.qss"));

    Panel s(Record(), 0);
    // Set on the owner, from where it reaches the panel as a child, much as an application style
    // sheet would. The last check of the test makes sure that the panel has no sheet of its own.
    s.owner->setStyleSheet(text);
    s.owner->show();
    // Qt applies the style and the layout when widgets are shown, so the sizes below mean nothing
    // before this.
    ASSERT_TRUE(WaitForQt([&] { return s.panel->isVisible(); }));
    for (QPushButton* b : {s.ui.btnFBLhd, s.ui.btnZLAuto, s.ui.btnSYVoice, s.ui.btnTCExit}) {
        EXPECT_EQ(QSize(90, 28), b->size()) << b->objectName().toStdString();
    }
    // Buttons without a rule keep the default size policy and size.
    EXPECT_NE(QSize(90, 28), s.ui.btnZL90FPS->minimumSize());
    // Looked up by its object name, the same name a style sheet's rules would select it by.
    auto* placeholder = s.panel->findChild<QPushButton*>("pushButton_18");
    ASSERT_NE(nullptr, placeholder);
    EXPECT_EQ(90, placeholder->width());
    for (QLabel* logo : {s.ui.labTimeLogo, s.ui.labVellBiLogo, s.ui.labVellZhuanLogo}) {
        // Equal minimum and maximum sizes fix the logo at 28 x 28, whatever room the layout has.
        EXPECT_EQ(QSize(28, 28), logo->minimumSize());
        EXPECT_EQ(QSize(28, 28), logo->maximumSize());
    }
    EXPECT_TRUE(s.panel->styleSheet().isEmpty());
}
