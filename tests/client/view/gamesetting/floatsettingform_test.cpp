// The floating settings panel's form on a bare widget, offscreen: the
// widget tree with its names, rows, sizes, checkability and texts, as the
// set-up leaves it.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <memory>

#include "view/gamesetting/floatsettingform.h"

namespace {

// Test fixture that runs setupUi on a bare QWidget in its constructor. `panel` is declared before
// `form`, so it exists when the constructor body runs, and it is destroyed last. The widgets
// belong to `panel`; the pointers in `form` are valid only as long as it lives.
struct FormOnWidget {
    FormOnWidget() : panel(new QWidget) { form.setupUi(panel.get()); }
    // The search is recursive and matches both type and object name; it gives null when nothing
    // fits, so callers assert before they use the result.
    QPushButton* button(const char* name) const { return panel->findChild<QPushButton*>(QString::fromLatin1(name)); }
    std::unique_ptr<QWidget> panel;
    FloatSettingForm form;
};

}  // namespace

// Checks the names from both sides: the form's member must carry the object name, and the same
// widget must sit in column 0 of the expected row. The table jumps from row 5 to row 7 because row
// 6 is expected to stay empty.
TEST(FloatSettingForm, TheRowsStandInTheirGridRows) {
    FormOnWidget s;
    EXPECT_EQ(QStringLiteral("FloatSetting"), s.panel->objectName());
    EXPECT_EQ(QSize(823, 735), s.panel->size());
    EXPECT_EQ(QStringLiteral("Form"), s.panel->windowTitle());
    const struct {
        int row;
        QWidget* group;
        const char* name;
    } rows[] = {{0, s.form.widgetInfo, "widgetInfo"},
                {1, s.form.widgetFBL, "widgetFBL"},
                {2, s.form.widgetZL, "widgetZL"},
                {3, s.form.widgetZL_2, "widgetZL_2"},
                {4, s.form.widgetVideoLevel, "widgetVideoLevel"},
                {5, s.form.widgetBJM, "widgetBJM"},
                {7, s.form.widgetXS, "widgetXS"},
                {8, s.form.widgetSY, "widgetSY"},
                {9, s.form.widgetYX, "widgetYX"},
                {10, s.form.widgetKJ, "widgetKJ"},
                {11, s.form.widgetGJ, "widgetGJ"},
                {12, s.form.widgetLDTZ, "widgetLDTZ"},
                {13, s.form.widgetTC, "widgetTC"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // These asserts are fatal because the lines after them dereference the pointer.
        // SCOPED_TRACE adds the group's name to a failure, which would otherwise not tell which
        // pass of the loop it came from.
        ASSERT_NE(nullptr, r.group);
        EXPECT_EQ(QString::fromLatin1(r.name), r.group->objectName());
        QLayoutItem* item = s.form.gridLayout_7->itemAtPosition(r.row, 0);
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(r.group, item->widget());
    }
    // itemAtPosition gives null for a cell that nothing occupies, so a group placed in the gap
    // would fail here.
    EXPECT_EQ(nullptr, s.form.gridLayout_7->itemAtPosition(6, 0));
    // The resolution row is in row 1 of its group's grid.
    auto* inner = qobject_cast<QGridLayout*>(s.form.widgetFBL->layout());
    // The cast gives null if the group has another kind of layout, so this also checks that it is
    // a grid.
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(nullptr, inner->itemAtPosition(0, 0));
    ASSERT_NE(nullptr, inner->itemAtPosition(1, 0));
    // The cell holds a nested layout, not a widget; for a widget item, layout() would return null.
    EXPECT_EQ(QStringLiteral("horizontalLayout"), inner->itemAtPosition(1, 0)->layout()->objectName());
}

// Looks the buttons up by object name and the labels through the form's members. The table and the
// placeholder count together account for the panel's complete set of push buttons, so adding a
// button to the form means changing this test too.
TEST(FloatSettingForm, ButtonsTextsAndStartState) {
    FormOnWidget s;
    const struct {
        const char* name;
        const char* text;
        bool checkable;
    } buttons[] = {
        {"btnFBLAuto", "自动", true},
        {"btnFBLhd", "高清", true},
        {"btnFBLUltral", "超清", true},
        {"btnFBL2K", "2K", true},
        {"btnFBL4K", "4K", true},
        {"btnZLAuto", "自动", true},
        {"btnZLStandard", "标准", true},
        {"btnZLSmooth", "流畅", true},
        {"btnZLLimit", "极限", true},
        {"btnZL90FPS", "90fps", true},
        {"btnZL120FPS", "120fps", true},
        {"btnZL144FPS", "144fps", true},
        {"btnVLLight", "光速", true},
        {"btnVLStandard", "标清", true},
        {"btnVLHD", "高清", true},
        {"btnVLUltra", "超清", true},
        {"btnVLLimit", "极限", true},
        {"btnBJMAuto", "自动", true},
        {"btnBJMH264", "H264", true},
        {"btnBJMH265", "H265", true},
        {"btnXSFullScreen", "全屏显示", true},
        {"btnXSOriginalDisplay", "原始图像", true},
        {"btnXSAdaptiveDisplay", "自适应图像", true},
        {"btnSYVoice", "开启静音", true},
        {"btnSBGamePadMotor", "关闭振动", true},
        {"btnYXNetwork", "网络信息", true},
        {"btnYXPicture", "画面信息", true},
        {"btnYXControl", "操控信息", true},
        {"btnYXChart", "聊天信息", true},
        {"btnWinE", "资源管理器", false},
        {"btnEsc", "任务管理器", false},
        {"btnDel", "Ctrl+Alt+Del", false},
        {"btnGJ5Time", "5分钟", true},
        {"btnGJ10Time", "10分钟", true},
        {"btnRestartGame", "重启游戏", false},
        {"btnGJ", "挂机", false},
        {"btnTCExit", "退出", false},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        QPushButton* button = s.button(b.name);
        ASSERT_NE(nullptr, button);
        // The captions contain Chinese text and need fromUtf8; the object names are plain ASCII,
        // for which fromLatin1 is enough.
        EXPECT_EQ(QString::fromUtf8(b.text), button->text());
        EXPECT_EQ(b.checkable, button->isCheckable());
        // The set-up preselects none of these buttons, not even the ones for automatic choice.
        EXPECT_FALSE(button->isChecked());
        // The panel is never shown, so isVisible() would be false for its children. isVisibleTo
        // asks whether the button would appear if the panel were shown.
        EXPECT_TRUE(button->isVisibleTo(s.panel.get()));
        EXPECT_TRUE(button->isEnabled());
    }
    // Eighteen placeholders without text; one of them checkable.
    int placeholders = 0;
    // Sorts by name prefix: the buttons in the table start with "btn", so none of them is counted
    // here.
    for (QPushButton* b : s.panel->findChildren<QPushButton*>()) {
        if (!b->objectName().startsWith(QLatin1String("pushButton"))) continue;
        ++placeholders;
        EXPECT_TRUE(b->text().isEmpty());
        // Comparing the two truth values checks both directions: pushButton_10 must be checkable
        // and the other placeholders must not be.
        EXPECT_EQ(b->objectName() == QLatin1String("pushButton_10"), b->isCheckable());
    }
    EXPECT_EQ(18, placeholders);
    // 37 table entries and 18 placeholders make 55. A button with any other name passes the loop
    // above unnoticed but breaks this total.
    EXPECT_EQ(37 + 18, s.panel->findChildren<QPushButton*>().size());

    const struct {
        QLabel* label;
        const char* text;
    } captions[] = {{s.form.labFBL, "分辨率"},    {s.form.labZL, "帧率"},        {s.form.labVL, "画面设置"},
                    {s.form.labBJM, "解码方式"},  {s.form.labXS, "画面显示"},    {s.form.labSY, "通用控制"},
                    {s.form.labYX, "运行信息"},   {s.form.labkYXKJ, "快捷方式"}, {s.form.labGJ, "挂机时长"},
                    {s.form.labLDTZ, "画面亮度"}, {s.form.labTC, "其它操作"},    {s.form.labelInfo, ""},
                    {s.form.labZL_2, ""}};
    for (const auto& c : captions) {
        EXPECT_EQ(QString::fromUtf8(c.text), c.label->text());
        // Equal minimum and maximum fix the width at 70, so the captions form a column of even
        // width whatever their text, including the two empty ones.
        EXPECT_EQ(70, c.label->minimumWidth());
        EXPECT_EQ(70, c.label->maximumWidth());
    }
    for (QLabel* value : {s.form.labTimeInfo, s.form.labVellBiInfo, s.form.labVellZhuanInfo}) {
        EXPECT_EQ(QStringLiteral("--"), value->text());
    }
    for (QLabel* logo : {s.form.labTimeLogo, s.form.labVellBiLogo, s.form.labVellZhuanLogo}) {
        EXPECT_TRUE(logo->text().isEmpty());
    }
    EXPECT_TRUE(s.form.labLDTZPersent->text().isEmpty());
    // The range starts at 1, so the slider can't deliver 0; its starting value is the lower end of
    // the range.
    EXPECT_EQ(1, s.form.horizontalSliderLDTZ->minimum());
    EXPECT_EQ(100, s.form.horizontalSliderLDTZ->maximum());
    EXPECT_EQ(1, s.form.horizontalSliderLDTZ->value());
    EXPECT_EQ(Qt::Horizontal, s.form.horizontalSliderLDTZ->orientation());
    EXPECT_EQ(190, s.form.horizontalSliderLDTZ->minimumWidth());
    // The shortcut buttons keep to their size and take no stretch.
    EXPECT_EQ(QSizePolicy::Minimum, s.form.btnWinE->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, s.form.btnWinE->sizePolicy().verticalPolicy());
    // The group's own layout holds the row as its first item; the cast gives null if that item is
    // not a horizontal layout.
    auto* kj = qobject_cast<QHBoxLayout*>(s.form.widgetKJ->layout()->itemAt(0)->layout());
    ASSERT_NE(nullptr, kj);
    // The stretch index is an item's position in the layout, and spacers count as well as widgets.
    // Inserting an item before position 4 would therefore move the stretch being checked; the
    // total of 7 below notices such an insertion.
    EXPECT_EQ(0, kj->stretch(1));
    EXPECT_EQ(1, kj->stretch(4));
    EXPECT_EQ(7, kj->count());
}

// setupUi names only a panel whose object name is empty: the bare widget in the first test becomes
// "FloatSetting", while "mine" survives here. A caller can thus set its own name before the
// set-up.
TEST(FloatSettingForm, APanelThatHasANameKeepsIt) {
    QWidget panel;
    panel.setObjectName("mine");
    FloatSettingForm form;
    form.setupUi(&panel);
    EXPECT_EQ(QStringLiteral("mine"), panel.objectName());
}
