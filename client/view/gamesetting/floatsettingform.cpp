/*
 * Builds the widget tree of the settings panel from one constant table and fills in its texts.
 * Entries of kRows hold names, texts and pointers to the form's members, so setupUi can walk the
 * table and store what it creates where the panel will look for it. retranslateUi walks the same
 * table again and needs the finished tree, so setupUi calls it after its loop. A new button in an
 * existing row takes a table cell and a form member, with no change to the loops.
 */
#include "view/gamesetting/floatsettingform.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QWidget>

namespace {

using Form = FloatSettingForm;

// One button of a row. setupUi stores the created button through member; a null member marks a
// placeholder, reachable just by its object name. A null name marks an unused cell, as in entries
// whose cells are written {}.
struct ButtonCell {
    const char* name;  // "pushButton..." is a placeholder
    const char* text;
    bool checkable;
    QPushButton* Form::*member;
};

enum RowKind { Buttons, Brightness, Info };

// One row of the panel's grid, in the form's creation order.
struct RowSpec {
    RowKind kind;
    // A pointer to a member, not to a widget: the constant table cannot know the form, so setupUi
    // resolves it with this->*entry.group. It also serves to recognise a row that needs special
    // treatment, such as widgetKJ.
    QWidget* Form::*group;
    const char* groupName;
    const char* gridName;
    const char* rowName;
    QLabel* Form::*caption;
    const char* captionName;
    const char* captionText;
    // Place in the outer grid, independent of the place in the table: widgetSY is created first
    // but sits in row 8. The table's order still sets Qt's default tab order, which follows
    // creation.
    int gridRow;
    ButtonCell cells[5];
};

// Object names and texts below select the style sheet's rules and are what
// the user reads.
const RowSpec kRows[] = {
    {Buttons,
     &Form::widgetSY,
     "widgetSY",
     "gridLayout_11",
     "horizontalLayout_10",
     &Form::labSY,
     "labSY",
     "通用控制",
     8,
     {{"btnSYVoice", "开启静音", true, &Form::btnSYVoice},
      {"btnSBGamePadMotor", "关闭振动", true, &Form::btnSBGamePadMotor},
      {"pushButton_18", "", false, nullptr},
      {"pushButton_19", "", false, nullptr},
      {"pushButton_20", "", false, nullptr}}},
    {Buttons,
     &Form::widgetFBL,
     "widgetFBL",
     "gridLayout",
     "horizontalLayout",
     &Form::labFBL,
     "labFBL",
     "分辨率",
     1,
     {{"btnFBLAuto", "自动", true, &Form::btnFBLAuto},
      {"btnFBLhd", "高清", true, &Form::btnFBLhd},
      {"btnFBLUltral", "超清", true, &Form::btnFBLUltral},
      {"btnFBL2K", "2K", true, &Form::btnFBL2K},
      {"btnFBL4K", "4K", true, &Form::btnFBL4K}}},
    {Buttons,
     &Form::widgetGJ,
     "widgetGJ",
     "gridLayout_10",
     "horizontalLayout_7",
     &Form::labGJ,
     "labGJ",
     "挂机时长",
     11,
     {{"btnGJ5Time", "5分钟", true, &Form::btnGJ5Time},
      {"btnGJ10Time", "10分钟", true, &Form::btnGJ10Time},
      {"pushButton_13", "", false, nullptr},
      {"pushButton_14", "", false, nullptr},
      {"pushButton_15", "", false, nullptr}}},
    {Brightness,
     &Form::widgetLDTZ,
     "widgetLDTZ",
     "gridLayout_13",
     "horizontalLayout_16",
     &Form::labLDTZ,
     "labLDTZ",
     "画面亮度",
     12,
     {}},
    {Info,
     &Form::widgetInfo,
     "widgetInfo",
     "gridLayout_12",
     "horizontalLayout_15",
     &Form::labelInfo,
     "labelInfo",
     "",
     0,
     {}},
    {Buttons,
     &Form::widgetBJM,
     "widgetBJM",
     "gridLayout_3",
     "horizontalLayout_3",
     &Form::labBJM,
     "labBJM",
     "解码方式",
     5,
     {{"btnBJMAuto", "自动", true, &Form::btnBJMAuto},
      {"btnBJMH264", "H264", true, &Form::btnBJMH264},
      {"btnBJMH265", "H265", true, &Form::btnBJMH265},
      {"pushButton_2", "", false, nullptr},
      {"pushButton", "", false, nullptr}}},
    {Buttons,
     &Form::widgetKJ,
     "widgetKJ",
     "gridLayout_8",
     "horizontalLayout_9",
     &Form::labkYXKJ,
     "labkYXKJ",
     "快捷方式",
     10,
     {{"btnWinE", "资源管理器", false, &Form::btnWinE},
      {"btnEsc", "任务管理器", false, &Form::btnEsc},
      {"btnDel", "Ctrl+Alt+Del", false, &Form::btnDel},
      {"pushButton_7", "", false, nullptr},
      {"pushButton_8", "", false, nullptr}}},
    {Buttons,
     &Form::widgetYX,
     "widgetYX",
     "gridLayout_5",
     "horizontalLayout_5",
     &Form::labYX,
     "labYX",
     "运行信息",
     9,
     {{"btnYXNetwork", "网络信息", true, &Form::btnYXNetwork},
      {"btnYXPicture", "画面信息", true, &Form::btnYXPicture},
      {"btnYXControl", "操控信息", true, &Form::btnYXControl},
      {"btnYXChart", "聊天信息", true, &Form::btnYXChart},
      {"pushButton_6", "", false, nullptr}}},
    {Buttons,
     &Form::widgetTC,
     "widgetTC",
     "gridLayout_6",
     "horizontalLayout_8",
     &Form::labTC,
     "labTC",
     "其它操作",
     13,
     {{"btnRestartGame", "重启游戏", false, &Form::btnRestartGame},
      {"btnGJ", "挂机", false, &Form::btnGJ},
      {"btnTCExit", "退出", false, &Form::btnTCExit},
      {"pushButton_11", "", false, nullptr},
      {"pushButton_12", "", false, nullptr}}},
    {Buttons,
     &Form::widgetZL,
     "widgetZL",
     "gridLayout_2",
     "horizontalLayout_2",
     &Form::labZL,
     "labZL",
     "帧率",
     2,
     {{"btnZLAuto", "自动", true, &Form::btnZLAuto},
      {"btnZLStandard", "标准", true, &Form::btnZLStandard},
      {"btnZLSmooth", "流畅", true, &Form::btnZLSmooth},
      {"btnZLLimit", "极限", true, &Form::btnZLLimit},
      {"btnZL90FPS", "90fps", true, &Form::btnZL90FPS}}},
    {Buttons,
     &Form::widgetVideoLevel,
     "widgetVideoLevel",
     "gridLayout_9",
     "horizontalLayout_6",
     &Form::labVL,
     "labVL",
     "画面设置",
     4,
     {{"btnVLLight", "光速", true, &Form::btnVLLight},
      {"btnVLStandard", "标清", true, &Form::btnVLStandard},
      {"btnVLHD", "高清", true, &Form::btnVLHD},
      {"btnVLUltra", "超清", true, &Form::btnVLUltra},
      {"btnVLLimit", "极限", true, &Form::btnVLLimit}}},
    {Buttons,
     &Form::widgetXS,
     "widgetXS",
     "gridLayout_4",
     "horizontalLayout_4",
     &Form::labXS,
     "labXS",
     "画面显示",
     7,
     {{"btnXSFullScreen", "全屏显示", true, &Form::btnXSFullScreen},
      {"btnXSOriginalDisplay", "原始图像", true, &Form::btnXSOriginalDisplay},
      {"btnXSAdaptiveDisplay", "自适应图像", true, &Form::btnXSAdaptiveDisplay},
      {"pushButton_5", "", false, nullptr},
      {"pushButton_9", "", false, nullptr}}},
    {Buttons,
     &Form::widgetZL_2,
     "widgetZL_2",
     "gridLayout_14",
     "horizontalLayout_17",
     &Form::labZL_2,
     "labZL_2",
     "",
     3,
     {{"btnZL120FPS", "120fps", true, &Form::btnZL120FPS},
      {"btnZL144FPS", "144fps", true, &Form::btnZL144FPS},
      {"pushButton_3", "", false, nullptr},
      {"pushButton_10", "", true, nullptr},
      {"pushButton_4", "", false, nullptr}}},
};

// Indexed in step with the arrays of setupUi's info branch; reordering one of them alone would
// pair an icon with the wrong figure.
const char* const kValueLabels[] = {"labTimeInfo", "labVellBiInfo", "labVellZhuanInfo"};

// Returns the source text itself when no translation is loaded. The source is decoded as UTF-8,
// which the Chinese captions need; the object names are plain ASCII and go through fromLatin1.
QString TrFloatSetting(const char* text) { return QCoreApplication::translate("FloatSetting", text); }

// Makes a new spacer per call, because the layout that receives it takes ownership and deletes it.
QSpacerItem* RowSpacer() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

QLabel* Label(QWidget* parent, const QString& name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

}  // namespace

void FloatSettingForm::setupUi(QWidget* panel) {
    if (panel->objectName().isEmpty()) panel->setObjectName(QStringLiteral("FloatSetting"));
    panel->resize(823, 735);
    panel->setStyleSheet(QString());
    gridLayout_7 = new QGridLayout(panel);
    gridLayout_7->setObjectName(QStringLiteral("gridLayout_7"));

    for (const RowSpec& entry : kRows) {
        auto* group = new QWidget(panel);
        group->setObjectName(QString::fromLatin1(entry.groupName));
        this->*entry.group = group;
        auto* grid = new QGridLayout(group);
        grid->setObjectName(QString::fromLatin1(entry.gridName));
        // The row has no parent until addLayout at the end of the pass. Its widgets get group as
        // their parent at once, so their ownership does not depend on the layout.
        auto* row = new QHBoxLayout();
        row->setSpacing(16);
        row->setObjectName(QString::fromLatin1(entry.rowName));
        QLabel* caption = Label(group, QString::fromLatin1(entry.captionName));
        // Equal minimum and maximum fix the width, so the captions line up from row to row and the
        // stretch factor given to index 0 below cannot widen them.
        caption->setMinimumWidth(70);
        caption->setMaximumWidth(70);
        this->*entry.caption = caption;
        row->addWidget(caption);

        if (entry.kind == Buttons) {
            const bool shortcuts = entry.group == &Form::widgetKJ;
            for (const ButtonCell& cell : entry.cells) {
                auto* b = new QPushButton(group);
                b->setObjectName(QString::fromLatin1(cell.name));
                b->setCheckable(cell.checkable);
                if (cell.member) this->*cell.member = b;
                // The three shortcut buttons go in without a stretch factor and keep to the width
                // of their size hint, which differs with texts such as "Ctrl+Alt+Del". The row's
                // two placeholders still get factor 1, so spare width goes to them and the spacer.
                if (shortcuts && cell.member) {
                    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
                    row->addWidget(b);
                } else {
                    row->addWidget(b, 1);
                }
            }
            row->addItem(RowSpacer());
            row->setStretch(0, 1);
            // The spacer was added last: caption, five buttons and spacer make seven items, so its
            // index is 7 - 1 = 6. Factor 1 gives it the same weight as a stretched button, so the
            // buttons do not fill the row to its right edge.
            row->setStretch(row->count() - 1, 1);
            if (entry.group == &Form::widgetGJ) btnGJ10Time->setChecked(false);
        } else if (entry.kind == Brightness) {
            row->setStretch(0, 1);
            horizontalSliderLDTZ = new QSlider(group);
            horizontalSliderLDTZ->setObjectName(QStringLiteral("horizontalSliderLDTZ"));
            horizontalSliderLDTZ->setMinimumWidth(190);
            // QSlider starts at 0, so setting the range moves the value up to 1. Nothing is
            // connected to the new slider yet, so this change does not pass for a brightness
            // choice.
            horizontalSliderLDTZ->setRange(1, 100);
            horizontalSliderLDTZ->setOrientation(Qt::Horizontal);
            horizontalSliderLDTZ->setInvertedAppearance(false);
            horizontalSliderLDTZ->setInvertedControls(false);
            horizontalSliderLDTZ->setTickPosition(QSlider::NoTicks);
            row->addWidget(horizontalSliderLDTZ);
            labLDTZPersent = Label(group, QStringLiteral("labLDTZPersent"));
            labLDTZPersent->setMinimumWidth(60);
            labLDTZPersent->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
            row->addWidget(labLDTZPersent);
            row->addItem(RowSpacer());
            // Index 3 is the spacer, after caption 0, slider 1 and value label 2; an item inserted
            // earlier would shift it.
            row->setStretch(3, 1);
        } else {
            auto* pairs = new QHBoxLayout();
            pairs->setObjectName(QStringLiteral("horizontalLayout_14"));
            const char* pairNames[] = {"horizontalLayout_11", "horizontalLayout_12", "horizontalLayout_13"};
            const char* logos[] = {"labTimeLogo", "labVellBiLogo", "labVellZhuanLogo"};
            QLabel** logoMembers[] = {&labTimeLogo, &labVellBiLogo, &labVellZhuanLogo};
            QLabel** valueMembers[] = {&labTimeInfo, &labVellBiInfo, &labVellZhuanInfo};
            // The index ties the four arrays together: i = 1 builds horizontalLayout_12 from
            // labVellBiLogo and labVellBiInfo and stores both labels in the members of those
            // names.
            for (int i = 0; i < 3; ++i) {
                auto* pair = new QHBoxLayout();
                pair->setSpacing(0);
                pair->setObjectName(QString::fromLatin1(pairNames[i]));
                *logoMembers[i] = Label(group, QString::fromLatin1(logos[i]));
                *valueMembers[i] = Label(group, QString::fromLatin1(kValueLabels[i]));
                pair->addWidget(*logoMembers[i]);
                pair->addWidget(*valueMembers[i]);
                pairs->addLayout(pair);
            }
            row->addLayout(pairs);
        }
        // The resolution row sits in row 1 of its group's grid; row 0 stays
        // empty.
        grid->addLayout(row, entry.group == &Form::widgetFBL ? 1 : 0, 0, 1, 1);
        // The group already belongs to the panel, so this just places it. Two entries with the
        // same gridRow would lie on top of each other.
        gridLayout_7->addWidget(group, entry.gridRow, 0, 1, 1);
    }
    widgetFBL->setStyleSheet(QString());
    labFBL->setStyleSheet(QString());

    // Both calls need the finished tree: the first dereferences labels created in the loop, the
    // second matches slots to children by object name.
    retranslateUi(panel);
    QMetaObject::connectSlotsByName(panel);
}

// A later call, say after a language change, also empties the brightness text and puts the three
// figures back to "--", so the panel would have to write its current values again.
void FloatSettingForm::retranslateUi(QWidget* panel) {
    panel->setWindowTitle(TrFloatSetting("Form"));
    for (const RowSpec& entry : kRows) {
        (this->*entry.caption)->setText(TrFloatSetting(entry.captionText));
        for (const ButtonCell& cell : entry.cells) {
            if (!cell.name) continue;
            // Placeholders have no member, so buttons are looked up by object name inside their
            // own group. The whole name must match: "pushButton" does not find "pushButton_2" in
            // the same row. Names must therefore be unique within a group.
            auto* b = (this->*entry.group)->findChild<QPushButton*>(QString::fromLatin1(cell.name));
            if (b) b->setText(TrFloatSetting(cell.text));
        }
    }
    labLDTZPersent->setText(QString());
    for (QLabel* logo : {labTimeLogo, labVellBiLogo, labVellZhuanLogo}) logo->setText(QString());
    for (QLabel* value : {labTimeInfo, labVellBiInfo, labVellZhuanInfo}) value->setText(TrFloatSetting("--"));
}
