/*
 * Shows a narrow bar of tool buttons and turns their clicks into signals, leaving the actions to
 * whoever receives them. The bar holds two alternative panels, the full button column and a small
 * one with a single button; slotsGSSet switches between them and m_bFolded says which is up.
 * m_bFullScreen is kept apart from the buttons, so a change made while the bar is folded shows at
 * the next unfolding. Folding also unchecks the display and hang-up buttons by a simulated click,
 * so their receivers are told.
 */
#include "view/gamesetting/gamesetting.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include "other/toolwindow.h"

namespace {

// The unfolded panel's border (the style sheet's) and the tool buttons'
// width inside it.
constexpr int kPanelBorder = 2;
// 60 - 2 * 2 = 56 pixels. The 60 is the width slotsGSSet gives the unfolded bar, so the two have
// to change together.
constexpr int kToolButtonWidth = 60 - 2 * kPanelBorder;

}  // namespace

GameSetting::GameSetting(T_GameCloudParam param, QWidget* parent) : QWidget(parent), m_stParam(param) {
    buildForm();
    ToolWindow::make(this);
    setAttribute(Qt::WA_TranslucentBackground);
    // The bar floats over a game that has the keyboard: shown (at the start
    // or on Alt+0) it leaves the keyboard there. A window manager would
    // otherwise give it the keyboard whenever it judges the showing to
    // follow the player's last input, and the game would stop getting keys.
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_iExpire = 0;
    m_bFullScreen = false;
    // slotsGSSet below is a toggle: starting from false is what brings the bar up folded, 30 x 30
    // pixels, with m_bFolded true. It uses the widgets, so buildForm has to come first.
    m_bFolded = false;
    // A child hidden explicitly stays hidden when its parent is shown again, so unfolding does not
    // bring this button back, nor the assistant's.
    m_pBtnVirKeyboard->hide();
    if (!assistantOffered()) m_pBtnAssistant->hide();
    // Folds the bar; nobody is connected yet, so its signal goes nowhere.
    slotsGSSet();

    connect(m_pBtnSet, &QPushButton::clicked, this, &GameSetting::slotsGSSet);
    connect(m_pBtnSet2, &QPushButton::clicked, this, &GameSetting::slotsGSSet);
    connect(m_pBtnFullScreen, &QToolButton::clicked, this, &GameSetting::slotsGSFullScreen);
    connect(m_pBtnReFullScreen, &QToolButton::clicked, this, &GameSetting::slotsGSReFullScreen);
    connect(m_pBtnDisplay, &QToolButton::clicked, this, &GameSetting::slotsGSDisplay);
    connect(m_pBtnRepair, &QToolButton::clicked, this, &GameSetting::slotsGSRepair);
    connect(m_pBtnArchive, &QToolButton::clicked, this, &GameSetting::slotsGSArchive);
    connect(m_pBtnHungup, &QToolButton::clicked, this, &GameSetting::slotsGSHungup);
    connect(m_pBtnVirKeyboard, &QToolButton::clicked, this, &GameSetting::slotsGSVirKeyboard);
    connect(m_pBtnAssistant, &QToolButton::clicked, this, &GameSetting::slotsGSAssistant);
    connect(m_pBtnSets, &QToolButton::clicked, this, &GameSetting::slotsGSSets);
    connect(m_pBtnExit, &QToolButton::clicked, this, &GameSetting::slotsGSExit);
}

// Both conditions must hold: with another launch kind, or an empty game_platform, the constructor
// hides the assistant button.
bool GameSetting::assistantOffered() const {
    return m_stParam.launch_kind == E_GAMECLOUD_PLAY && !m_stParam.game_platform.empty();
}

QToolButton* GameSetting::addToolButton(const char* name, const QString& text, bool checkable, bool textUnderIcon) {
    auto* b = new QToolButton(m_pBackground);
    b->setObjectName(QString::fromLatin1(name));  // object names select the style sheet's rules
    // As wide as the inside of the 60-pixel bar's 2-pixel border: a wider
    // button would lie over the border and clip the longest text ("退出全屏",
    // four 14-pixel characters).
    b->setMinimumSize(kToolButtonWidth, 60);
    b->setText(text);
    b->setCheckable(checkable);
    if (textUnderIcon) b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    return b;
}

void GameSetting::buildForm() {
    setObjectName(QStringLiteral("GameSetting"));
    setWindowTitle(QStringLiteral("GameSetting"));
    resize(94, 860);

    auto* grid2 = new QGridLayout(this);
    grid2->setObjectName(QStringLiteral("gridLayout_2"));
    grid2->setSpacing(6);
    grid2->setContentsMargins(0, 0, 0, 0);

    m_pBackground = new QWidget(this);
    m_pBackground->setObjectName(QStringLiteral("widgetGSBackground"));
    auto* grid = new QGridLayout(m_pBackground);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    // The buttons lie inside the panel's border.
    const QMargins m = grid->contentsMargins();
    grid->setContentsMargins(kPanelBorder, m.top(), kPanelBorder, m.bottom());
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    row->setSpacing(6);
    // Matching spacers left and right centre the column. An Expanding spacer may shrink to
    // nothing, so its 40-pixel hint does not force the 60-pixel bar wider.
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* column = new QVBoxLayout();
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(12);

    auto* top = new QHBoxLayout();
    top->setObjectName(QStringLiteral("horizontalLayout_3"));
    top->setSpacing(6);
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pBtnSet = new QPushButton(m_pBackground);
    m_pBtnSet->setObjectName(QStringLiteral("btnGSSet"));
    m_pBtnSet->setFixedSize(46, 46);
    top->addWidget(m_pBtnSet);
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(top, 0);

    m_pBtnFullScreen = addToolButton("btnGSFullScreen", QString::fromUtf8("全屏"), false, true);
    m_pBtnReFullScreen = addToolButton("btnGSReFullScreen", QString::fromUtf8("退出全屏"), false, true);
    m_pBtnDisplay = addToolButton("btnGSDisplay", QString::fromUtf8("画质"), true, true);
    m_pBtnRepair = addToolButton("btnGSRepair", QString::fromUtf8("修复"), false, false);
    m_pBtnArchive = addToolButton("btnGSArchive", QString::fromUtf8("存档"), true, true);
    m_pBtnHungup = addToolButton("btnGSHungup", QString::fromUtf8("挂机"), true, true);
    m_pBtnVirKeyboard = addToolButton("btnGSVirKeyboard", QString::fromUtf8("虚拟键盘"), true, true);
    m_pBtnVirKeyboard->setArrowType(Qt::NoArrow);
    m_pBtnAssistant = addToolButton("btnGSAssistant", QString::fromUtf8("助手"), true, true);
    m_pBtnSets = addToolButton("btnGSSets", QString::fromUtf8("设置"), true, false);
    m_pBtnExit = addToolButton("btnGSExit", QString::fromUtf8("退出"), false, true);
    // The order of these calls is the order on screen. The unfolded bar shows one of the two
    // full-screen buttons, and a hidden widget takes no room in a layout, so the pair appears to
    // share one place.
    column->addWidget(m_pBtnFullScreen, 1);
    column->addWidget(m_pBtnReFullScreen, 1);
    column->addWidget(m_pBtnDisplay, 1);
    column->addWidget(m_pBtnRepair, 0);
    column->addWidget(m_pBtnArchive, 1);
    column->addWidget(m_pBtnHungup, 1);
    column->addWidget(m_pBtnVirKeyboard, 1);
    column->addWidget(m_pBtnAssistant, 1);
    column->addWidget(m_pBtnSets, 0);
    column->addWidget(m_pBtnExit, 1);
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    row->addLayout(column);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid->addLayout(row, 0, 0);
    grid2->addWidget(m_pBackground, 0, 0);

    m_pBackground2 = new QWidget(this);
    m_pBackground2->setObjectName(QStringLiteral("widgetGSBackground2"));
    auto* grid3 = new QGridLayout(m_pBackground2);
    grid3->setObjectName(QStringLiteral("gridLayout_3"));
    grid3->setSpacing(6);
    grid3->setContentsMargins(0, 0, 0, 0);
    // This spacer and its twin in column 2 centre the 24-pixel button in the 30-pixel folded bar.
    grid3->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 0);
    m_pBtnSet2 = new QPushButton(m_pBackground2);
    m_pBtnSet2->setObjectName(QStringLiteral("btnGSSet2"));
    m_pBtnSet2->setFixedSize(24, 24);
    grid3->addWidget(m_pBtnSet2, 0, 1);
    grid3->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
    grid2->addWidget(m_pBackground2, 1, 0);
}

void GameSetting::paintEvent(QPaintEvent*) {
    // A plain QWidget subclass draws no style-sheet background by itself.
    QStyleOption opt;
    opt.initFrom(this);
    QPainter p(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
}

// Maps the button's top left corner into the bar, then adds the bar's own position. With the bar
// at (100, 50) and the button at (2, 200) inside it, the result is (102, 250).
QPoint GameSetting::buttonCorner(QWidget* button) const { return mapToParent(button->mapTo(this, QPoint(0, 0))); }

QPoint GameSetting::displayButtonCorner() const { return buttonCorner(m_pBtnDisplay); }

QPoint GameSetting::hungupButtonCorner() const { return buttonCorner(m_pBtnHungup); }

// Toggles the bar. The signal goes out first with the old m_bFolded, so true means the bar is
// about to unfold. The flag flips last, so slots called directly by this signal or by the
// unchecking below still find the old state.
void GameSetting::slotsGSSet() {
    emit signGameTopTip(m_bFolded);
    if (m_bFolded) {
        setFixedSize(60, unfoldedHeight());
        m_pBackground2->hide();
        m_pBackground->show();
        m_pBtnReFullScreen->setVisible(m_bFullScreen);
        m_pBtnFullScreen->setVisible(!m_bFullScreen);
    } else {
        m_pBtnFullScreen->hide();
        m_pBtnReFullScreen->hide();
        m_pBackground->hide();
        m_pBackground2->show();
        setFixedSize(30, 30);
        uncheckPopups();
    }
    m_bFolded = !m_bFolded;
}

void GameSetting::slotsGSFullScreen() {
    m_pBtnFullScreen->hide();
    m_pBtnReFullScreen->show();
    m_bFullScreen = true;
    emit signFullScreen(true);
}

// Brings the buttons in line with a mode set elsewhere. It emits nothing, so calling it in answer
// to signFullScreen starts no loop. The flag is stored before the early return because the next
// unfolding reads it.
void GameSetting::showFullScreenState(bool on) {
    m_bFullScreen = on;
    if (m_bFolded) return;  // the buttons show with the unfolded bar
    m_pBtnReFullScreen->setVisible(on);
    m_pBtnFullScreen->setVisible(!on);
}

void GameSetting::slotsGSReFullScreen() {
    m_pBtnReFullScreen->hide();
    m_pBtnFullScreen->show();
    m_bFullScreen = false;
    emit signFullScreen(false);
}

// Qt flips a checkable button before it emits clicked, so isChecked() is the new state: true on
// the first click, false on the second.
void GameSetting::slotsGSDisplay() { emit signGSDisplay(m_pBtnDisplay->isChecked(), buttonCorner(m_pBtnDisplay)); }

void GameSetting::slotsGSHungup() { emit signGSHungup(m_pBtnHungup->isChecked(), buttonCorner(m_pBtnHungup)); }

// Signals on checking alone; unchecking, by the user or through uncheckButton(2), passes silently.
// The assistant and settings buttons work the same way.
void GameSetting::slotsGSArchive() {
    if (m_pBtnArchive->isChecked()) emit signGSArchive();
}

void GameSetting::slotsGSAssistant() {
    if (m_pBtnAssistant->isChecked()) emit signGSAssistant();
}

void GameSetting::slotsGSSets() {
    if (m_pBtnSets->isChecked()) emit signGSSets();
}

void GameSetting::slotsGSRepair() { emit signGSRepair(); }

void GameSetting::slotsGSExit() { emit signGSExit(); }

void GameSetting::slotsGSVirKeyboard() {}

void GameSetting::slotsUsersUpdate(int expire) { m_iExpire = expire; }

// The type is the index into buttons: 0 display, 1 hang-up, 2 archive, 3 settings, 4 assistant.
// Other values are ignored, as is a button already unchecked.
void GameSetting::uncheckButton(int type) {
    QToolButton* const buttons[] = {m_pBtnDisplay, m_pBtnHungup, m_pBtnArchive, m_pBtnSets, m_pBtnAssistant};
    if (type < 0 || type > 4) return;
    QToolButton* b = buttons[type];
    // Unlike setChecked(false), click() emits clicked and so runs the button's slot: types 0 and 1
    // then send their signal with false. It also works on a hidden button, which folding needs, as
    // the panel is hidden first.
    if (b->isChecked()) b->click();
}

// The test lets this be called repeatedly; without it the toggle would unfold a folded bar.
void GameSetting::collapse() {
    if (!m_bFolded) slotsGSSet();
}

// Covers the two buttons whose signals also report unchecking. Archive, settings and assistant
// keep their check when the bar folds.
void GameSetting::uncheckPopups() {
    uncheckButton(0);
    uncheckButton(1);
}
