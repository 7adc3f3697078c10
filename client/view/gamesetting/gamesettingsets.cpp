/*
 * Shows four on/off switches in two sections and reports their changes as signals. buildForm
 * creates the checkable buttons, the constructor connects their clicks, and setUserInfo brings
 * them to the user's stored values. The slots read the state from the button itself, which Qt has
 * already toggled when clicked arrives, so no separate copy is kept. The sound and vibration
 * switches also change their text with their state, while the two monitoring switches keep theirs.
 */
#include "view/gamesetting/gamesettingsets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "other/dialogkeys.h"
#include "view/gamesetting/dialogtitle.h"

namespace {

// Checkable is what makes a click flip the button; without it isChecked() in the slots would stay
// false. The button starts unchecked, and the text passed in must fit that state.
QPushButton* toggle(QWidget* parent, const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumSize(100, 34);
    b->setCheckable(true);
    return b;
}

// The height is capped so that spare vertical space does not go to the heading.
QLabel* sectionLabel(QWidget* parent, const char* name, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setMaximumHeight(30);
    return l;
}

}  // namespace

GameSettingSets::GameSettingSets(QWidget* parent) : QDialog(parent) {
    // Has to run before the connections, since it creates the five buttons they use.
    buildForm();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    dialogkeys::Settle(this, nullptr);  // switches only: Return presses nothing
    connect(m_pBtnClose, &QPushButton::clicked, this, &GameSettingSets::slotsGSSClose);
    // Connected to clicked and not to toggled: setChecked then changes a switch silently, while
    // click() also runs the slot. setUserInfo depends on this difference.
    connect(m_pBtnVolumn, &QPushButton::clicked, this, &GameSettingSets::slotsGSSVolumn);
    connect(m_pBtnMotor, &QPushButton::clicked, this, &GameSettingSets::slotsGSSMotor);
    connect(m_pBtnInternet, &QPushButton::clicked, this, &GameSettingSets::slotsGSSInternet);
    connect(m_pBtnDisplay, &QPushButton::clicked, this, &GameSettingSets::slotsGSSDisplay);
}

void GameSettingSets::buildForm() {
    setObjectName(QStringLiteral("GameSettingSets"));
    setWindowTitle(QStringLiteral("GameSettingSets"));
    resize(352, 220);
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_5"));
    outer->setSpacing(6);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("widgetGSSBackground"));
    auto* grid4 = new QGridLayout(background);
    grid4->setObjectName(QStringLiteral("gridLayout_4"));
    grid4->setSpacing(6);
    grid4->setContentsMargins(11, 11, 11, 11);
    auto* column = new QVBoxLayout();
    column->setObjectName(QStringLiteral("verticalLayout_3"));
    column->setSpacing(6);

    auto* title = new QWidget(background);
    title->setObjectName(QStringLiteral("widgetGSS"));
    title->setMinimumSize(0, 40);
    // 16777215 is Qt's largest widget size, so the width stays unlimited and only the height is
    // held at 40.
    title->setMaximumSize(16777215, 40);
    auto* titleGrid = new QGridLayout(title);
    titleGrid->setObjectName(QStringLiteral("gridLayout"));
    titleGrid->setSpacing(6);
    titleGrid->setContentsMargins(6, 0, 6, 0);
    auto* titleRow = new QHBoxLayout();
    titleRow->setObjectName(QStringLiteral("horizontalLayout"));
    titleRow->setSpacing(6);
    auto* titleLabel = new QLabel(QString::fromUtf8("设置"), title);
    titleLabel->setObjectName(QStringLiteral("labGSSTitle"));
    // The close button comes from the shared title helper and is kept for the connection in the
    // constructor.
    m_pBtnClose = dialogtitle::Fill(titleRow, title, titleLabel, QStringLiteral("btnGSSClose"));
    titleGrid->addLayout(titleRow, 0, 0);
    column->addWidget(title);

    auto* common = new QWidget(background);
    common->setObjectName(QStringLiteral("widgetGSS_2"));
    auto* commonGrid = new QGridLayout(common);
    commonGrid->setObjectName(QStringLiteral("gridLayout_2"));
    commonGrid->setSpacing(6);
    commonGrid->setContentsMargins(11, 11, 11, 11);
    auto* commonColumn = new QVBoxLayout();
    commonColumn->setObjectName(QStringLiteral("verticalLayout_2"));
    commonColumn->setSpacing(6);
    commonColumn->addWidget(sectionLabel(common, "labGSSTongyong", "通用设置"));
    auto* commonRow = new QHBoxLayout();
    commonRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    commonRow->setSpacing(12);
    // Both texts describe the unchecked state and match what the slots set for false.
    m_pBtnVolumn = toggle(common, "btnGSSVolumn", "关闭静音");
    m_pBtnMotor = toggle(common, "btnGSSMotor", "关闭震动");
    commonRow->addWidget(m_pBtnVolumn);
    commonRow->addWidget(m_pBtnMotor);
    // Takes up the spare width, which keeps the two switches together at the left.
    commonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    commonColumn->addLayout(commonRow);
    commonGrid->addLayout(commonColumn, 0, 0);
    column->addWidget(common);

    auto* monitor = new QWidget(background);
    monitor->setObjectName(QStringLiteral("widgetGSS_3"));
    auto* monitorGrid = new QGridLayout(monitor);
    monitorGrid->setObjectName(QStringLiteral("gridLayout_3"));
    monitorGrid->setSpacing(6);
    monitorGrid->setContentsMargins(11, 11, 11, 11);
    auto* monitorColumn = new QVBoxLayout();
    monitorColumn->setObjectName(QStringLiteral("verticalLayout"));
    monitorColumn->setSpacing(6);
    monitorColumn->addWidget(sectionLabel(monitor, "labGSSHuazhi", "画质监控"));
    auto* monitorRow = new QHBoxLayout();
    monitorRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    monitorRow->setSpacing(12);
    m_pBtnInternet = toggle(monitor, "btnGSSInternet", "网络信息");
    m_pBtnDisplay = toggle(monitor, "btnGSSDisplay", "画面信息");
    monitorRow->addWidget(m_pBtnInternet);
    monitorRow->addWidget(m_pBtnDisplay);
    monitorRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    monitorColumn->addLayout(monitorRow);
    monitorGrid->addLayout(monitorColumn, 0, 0);
    column->addWidget(monitor);

    grid4->addLayout(column, 0, 0);
    outer->addWidget(background, 0, 0);
}

// May raise signals while it runs, because click() calls the slots at once. A receiver that needs
// the starting values must be connected before this call. A field counts as on only when it is
// exactly 1; other values take the else branch.
void GameSettingSets::setUserInfo(T_UserInfo info) {
    if (info.audio == 1) {
        // The sense is reversed here: audio 1 means sound on, and a checked button means muted.
        // Checking first makes the click land on unchecked whatever the state was before.
        m_pBtnVolumn->setChecked(true);
        m_pBtnVolumn->click();  // unchecks: "关闭静音", signGSSVolumn(false)
    } else {
        // setChecked runs no slot, so the text is set by hand and no signSGSVolumn goes out for
        // the muted case.
        m_pBtnVolumn->setText(QString::fromUtf8("开启静音"));
        m_pBtnVolumn->setChecked(true);
    }
    // click() toggles, so this counts on the switch being unchecked, as buildForm leaves it. From
    // there the click checks it, changes the text and emits signGSSMotor(true). The two switches
    // below work the same way without a text change.
    if (info.handle_shock == 1)
        m_pBtnMotor->click();
    else
        m_pBtnMotor->setChecked(false);
    if (info.show_network_info == 1)
        m_pBtnInternet->click();
    else
        m_pBtnInternet->setChecked(false);
    if (info.show_picture_info == 1)
        m_pBtnDisplay->click();
    else
        m_pBtnDisplay->setChecked(false);
}

// Nothing has to be saved or undone on closing, since each switch has reported its change at the
// moment of the click.
void GameSettingSets::slotsGSSClose() { close(); }

// Runs after the toggle: a click on an unchecked button finds isChecked() true, shows "开启静音" and
// emits true.
void GameSettingSets::slotsGSSVolumn() {
    const bool muted = m_pBtnVolumn->isChecked();
    m_pBtnVolumn->setText(QString::fromUtf8(muted ? "开启静音" : "关闭静音"));
    emit signGSSVolumn(muted);
}

// Here checked means on, unlike the sound switch, where it means muted.
void GameSettingSets::slotsGSSMotor() {
    const bool on = m_pBtnMotor->isChecked();
    m_pBtnMotor->setText(QString::fromUtf8(on ? "开启震动" : "关闭震动"));
    emit signGSSMotor(on);
}

// The new state goes straight to the receiver; the check mark alone shows it on this button.
void GameSettingSets::slotsGSSInternet() { emit signGSSInternet(m_pBtnInternet->isChecked()); }

void GameSettingSets::slotsGSSDisplay() { emit signGSSDisplay(m_pBtnDisplay->isChecked()); }
