// The hidden test panel offscreen: its locked start, the access-code check
// against the configured code, and the controls that change the live log
// level, the input-log switches, the picture-save request and the
// web-inspector signal.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include "TempDir.h"
#include "config/config.h"
#include "other/appinit.h"
#include "other/testwidget.h"
#include "tracery.h"

namespace {

// A common configuration file of the test's own, with the given code.
class TestPanel : public ::testing::Test {
protected:
    // Runs a TestWidget against a configuration file in a temporary folder, enters codes as a user
    // would, and reads back the page shown, the signals sent and the process-wide debug flags. The
    // configuration is opened before a code is set, and each fixture test starts with an empty
    // code, which setCode can change while a panel is open. The log level and the flags outlive a
    // panel, so the fixture restores the level and turns the flags off after each test. The
    // comparison table needs no fixture, because codeMatches gets both texts as arguments.
    void SetUp() override {
        Config::instance().initConf(tmp_.path() + "/conf/");
        setCode("");
        savedLevel_ = GetLogLevel_();
    }
    void TearDown() override {
        SetLogLevel_(savedLevel_);
        debugLogMouse = false;
        debugLogKeyboard = false;
        debugLogGamepad = false;
        debugSaveImage = false;
    }
    void setCode(const std::string& code) {
        // A fatal assertion in a helper leaves only the helper: when a test body calls this and
        // the write fails, the test is marked failed but runs on with the old code.
        ASSERT_TRUE(Config::instance().setValue(false, "Other", "test_code", code));
    }
    // Setting the text does not submit it; the Return key does, so both steps are needed for one
    // try.
    static void enter(TestWidget& panel, const QString& text) {
        panel.passwordEdit()->setText(text);
        QTest::keyClick(panel.passwordEdit(), Qt::Key_Return);
    }
    testsupport::TempDir tmp_;
    int savedLevel_ = 0;
};

}  // namespace

TEST(TestPanelCode, ComparisonTable) {
    // The match is exact: case, a blank at either end, a missing or an extra character all refuse.
    // An empty configured code matches nothing, not even an empty entry, so a panel without a code
    // stays locked.
    struct Case {
        const char* entered;
        const char* configured;
        bool match;
    } cases[] = {
        {"k3y-42", "k3y-42", true},
        {"K3Y-42", "k3y-42", false},
        {" k3y-42", "k3y-42", false},
        {"k3y-42 ", "k3y-42", false},
        {"k3y-4", "k3y-42", false},
        {"k3y-421", "k3y-42", false},
        {"", "", false},
        {"x", "", false},
        {"", "k3y-42", false},
        {"中文", "中文", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.match, TestWidget::codeMatches(QString::fromUtf8(c.entered), QString::fromUtf8(c.configured)))
            << c.entered << " / " << c.configured;
    }
}

TEST_F(TestPanel, StartsLockedWithItsForm) {
    TestWidget panel;
    // Page 1 is the locked page with the code field and page 0 holds the controls; the later tests
    // tell locked from unlocked by this index.
    EXPECT_EQ(1, panel.pages()->currentIndex());
    EXPECT_EQ("page_2", panel.pages()->currentWidget()->objectName());
    EXPECT_EQ("TestWidget", panel.windowTitle());
    EXPECT_EQ(QSize(678, 417), panel.size());
    EXPECT_EQ(Qt::Window, panel.windowType());
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(panel.windowFlags() & Qt::WindowMinimizeButtonHint);
    // Without this attribute, closing the panel only hides it, and whoever created it still has to
    // delete it.
    EXPECT_FALSE(panel.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(QLineEdit::Password, panel.passwordEdit()->echoMode());
    EXPECT_EQ(QString::fromUtf8("请输入密码"), panel.passwordEdit()->placeholderText());
    EXPECT_EQ("Error", panel.logLevelCombo()->currentText());
    QStringList names;
    for (int i = 0; i < panel.logLevelCombo()->count(); ++i) names << panel.logLevelCombo()->itemText(i);
    // The order matters, because the position in the box equals the level number: Trace is 0 and
    // Error is 4.
    EXPECT_EQ(QStringList({"Trace", "Debug", "Info", "Warn", "Error"}), names);
    // The panel is not shown here, so isVisible() would be false for every child; isHidden() tells
    // whether this one was hidden on its own.
    EXPECT_TRUE(panel.debugPortEdit()->isHidden());
    for (QCheckBox* box : {panel.debugCheck(), panel.gamepadCheck(), panel.mouseCheck(), panel.keyboardCheck()}) {
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    }
    for (const char* name : {"stackedWidgetT",    "page",          "page_2",        "groupBox",
                             "groupBox_2",        "groupBox_3",    "groupBox_4",    "widgetD1",
                             "widgetD2",          "widgetD3",      "widgetD4",      "labelDebug",
                             "lineEditDebugPort", "checkBoxDebug", "comboLogLevel", "btnImageSave",
                             "checkBoxSB",        "checkBoxJS",    "checkBoxJP",    "lineEditTPassword"}) {
        EXPECT_NE(nullptr, panel.findChild<QWidget*>(name)) << name;
    }
}

TEST_F(TestPanel, WithoutAConfiguredCodeNothingUnlocks) {
    TestWidget panel;
    // SetUp left the configured code empty, so the empty entry is the case that would pass a plain
    // comparison.
    for (const char* code : {"", "qwz8k54", "anything"}) {
        enter(panel, code);
        EXPECT_EQ(1, panel.pages()->currentIndex()) << code;
    }
}

TEST_F(TestPanel, OnlyTheExactConfiguredCodeUnlocks) {
    setCode("k3y-42");
    TestWidget panel;
    for (const char* wrong : {"", "K3Y-42", " k3y-42", "k3y-42 ", "k3y-4"}) {
        enter(panel, wrong);
        EXPECT_EQ(1, panel.pages()->currentIndex()) << wrong;
        EXPECT_EQ(wrong, panel.passwordEdit()->text().toStdString());  // the field keeps its text
    }
    // The setting is read at each try.
    setCode("other");
    // The code that was right when the panel was built is refused after the change, which shows
    // that the panel keeps no copy of it.
    enter(panel, "k3y-42");
    EXPECT_EQ(1, panel.pages()->currentIndex());
    enter(panel, "other");
    EXPECT_EQ(0, panel.pages()->currentIndex());
    EXPECT_EQ("page", panel.pages()->currentWidget()->objectName());
}

TEST_F(TestPanel, LogLevelChangesTheLiveLevel) {
    // Level 2 differs from the box's starting "Error", which is 4, so a panel that applied its own
    // selection while being built would be noticed.
    SetLogLevel_(2);
    TestWidget panel;
    EXPECT_EQ(2, GetLogLevel_());  // filling the box changed nothing
    QSignalSpy levels(&panel, &TestWidget::signLogLevel);
    panel.logLevelCombo()->setCurrentText("Error");  // no change of text: nothing happens
    EXPECT_EQ(0, levels.count());
    EXPECT_EQ(2, GetLogLevel_());
    const struct {
        const char* name;
        int level;
    } cases[] = {{"Trace", 0}, {"Warn", 3}, {"Debug", 1}, {"Error", 4}, {"Info", 2}};
    // No entry repeats the text selected before it, starting from "Error", so each pass is a real
    // change and must signal.
    for (const auto& c : cases) {
        panel.logLevelCombo()->setCurrentText(c.name);
        EXPECT_EQ(c.level, GetLogLevel_()) << c.name;
        ASSERT_FALSE(levels.isEmpty());
        // Taking the signal off the spy keeps it from satisfying the next pass's check.
        EXPECT_EQ(c.level, levels.takeLast().at(0).toInt());
    }
}

TEST_F(TestPanel, InputSwitchesAndPictureSave) {
    TestWidget panel;
    panel.show();
    struct {
        QCheckBox* box;
        std::atomic<bool>* flag;
    } switches[] = {
        {panel.mouseCheck(), &debugLogMouse},
        {panel.keyboardCheck(), &debugLogKeyboard},
        {panel.gamepadCheck(), &debugLogGamepad},
    };
    for (auto& s : switches) {
        SCOPED_TRACE(s.box->objectName().toStdString());
        // The click goes near the left edge, where the indicator is; the middle of a wide check
        // box can lie outside the area that reacts.
        QTest::mouseClick(s.box, Qt::LeftButton, Qt::NoModifier, QPoint(5, s.box->height() / 2));
        EXPECT_TRUE(s.box->isChecked());
        EXPECT_TRUE(s.flag->load());
        for (auto& other : switches) {
            if (&other != &s) {
                // The other boxes must still agree with their flags, which catches a box wired to
                // the wrong flag.
                EXPECT_EQ(other.box->isChecked(), other.flag->load());
            }
        }
        s.box->setChecked(false);
        EXPECT_FALSE(s.flag->load());
    }
    EXPECT_FALSE(debugSaveImage.load());
    QTest::mouseClick(panel.imageSaveButton(), Qt::LeftButton);
    EXPECT_TRUE(debugSaveImage.load());
    // A second click leaves the request set: the button raises the flag and does not toggle it,
    // and the panel does not lower it here.
    QTest::mouseClick(panel.imageSaveButton(), Qt::LeftButton);
    EXPECT_TRUE(debugSaveImage.load());
}

TEST_F(TestPanel, ASwitchLeftOnOutlivesItsPanel) {
    {
        // This panel is destroyed at the end of the block with its box still checked, and its
        // destruction does not clear the flag.
        TestWidget first;
        first.mouseCheck()->setChecked(true);
    }
    TestWidget second;
    EXPECT_FALSE(second.mouseCheck()->isChecked());
    EXPECT_TRUE(debugLogMouse.load());
    // The new box starts unchecked while the flag is on. Unchecking it at once would be no change
    // and send no signal, so it has to go on and then off to clear the flag.
    second.mouseCheck()->setChecked(true);
    second.mouseCheck()->setChecked(false);
    EXPECT_FALSE(debugLogMouse.load());
}

TEST_F(TestPanel, DebugSwitchSignalsTheInspector) {
    TestWidget panel;
    QSignalSpy spy(&panel, &TestWidget::signWebInspector);
    // Each call reverses the box, so each one sends a signal; the second argument carries the new
    // state.
    panel.debugCheck()->setChecked(true);
    panel.debugCheck()->setChecked(false);
    panel.debugCheck()->setChecked(true);
    ASSERT_EQ(3, spy.count());
    EXPECT_EQ(QList<QVariant>({QString(), true}), spy.at(0));
    EXPECT_EQ(QList<QVariant>({QString(), false}), spy.at(1));
    EXPECT_EQ(QList<QVariant>({QString(), true}), spy.at(2));
}
