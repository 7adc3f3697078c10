/*
 * Builds a two-page form and turns its controls into log switches and signals. The constructor has
 * setupUi create the widgets, fills the level list, opens the prompt on page 1 and then makes the
 * connections; from there the slots do the work. Return in the password field runs slotsPassword,
 * which moves to page 0, the controls, when codeMatches accepts the text. The controls then store
 * flags, set the log level or emit signals for whoever is connected. The page numbers follow from
 * the order in which setupUi adds the pages, so that order has to stay.
 */
#include "other/testwidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "config/config.h"
#include "other/appinit.h"
#include "tracery.h"

namespace {

// Looks the text up under the context "TestWidget" in the installed translators and falls back to
// the text itself. This happens while the form is built, so a translator installed later leaves
// existing labels as they are.
QString TrTestWidget(const char* text) { return QApplication::translate("TestWidget", text); }

// One group box of the control page: a plain panel whose grid gives the
// label column 1 and the control column 2.
// A titled group in the grid's cell with a named panel in it; the panel's
// grid, whose second column is twice as wide as the first.
QGridLayout* AddGroup(QGridLayout* grid, int row, int column, const char* boxName, const char* title,
                      const char* panelName) {
    // The grid must already sit on a widget, since that widget becomes the box's parent. In the
    // same way setupUi gets the panel back from the returned grid and parents the controls to it.
    auto* box = new QGroupBox(grid->parentWidget());
    box->setObjectName(boxName);
    box->setTitle(TrTestWidget(title));
    auto* boxLayout = new QGridLayout(box);
    auto* panel = new QWidget(box);
    panel->setObjectName(panelName);
    boxLayout->addWidget(panel, 0, 0);
    grid->addWidget(box, row, column);
    auto* panelGrid = new QGridLayout(panel);
    panelGrid->setColumnStretch(0, 1);
    panelGrid->setColumnStretch(1, 2);
    return panelGrid;
}

}  // namespace

TestWidget::TestWidget(QWidget* parent) : QWidget(parent) {
    setupUi();
    setWindowFlags(Qt::WindowCloseButtonHint);
    // The key is the level number given to SetLogLevel_. QMap iterates in key order, so an entry's
    // place in the combo box equals its key, and index 4 below selects "Error".
    m_mapLevel.insert(0, "Trace");
    m_mapLevel.insert(1, "Debug");
    m_mapLevel.insert(2, "Info");
    m_mapLevel.insert(3, "Warn");
    m_mapLevel.insert(4, "Error");
    for (const QString& name : m_mapLevel) m_pLogLevel->addItem(name);
    // Selected before the connections are made: filling the list and this call change the current
    // text, and a connected slot would set the log level and emit signLogLevel merely because the
    // panel was created.
    m_pLogLevel->setCurrentIndex(4);
    // The port row leaves the view, but its field stays alive because slotsCheckBoxDebug still
    // reads the text from it.
    m_pDebugLabel->hide();
    m_pDebugPort->hide();
    m_pStack->setCurrentIndex(1);

    connect(m_pLogLevel, SIGNAL(currentTextChanged(const QString&)), this, SLOT(slotsComboLogLevel(QString)));
    connect(m_pDebug, SIGNAL(toggled(bool)), this, SLOT(slotsCheckBoxDebug(bool)));
    // The slot suffixes pair up here: SB serves the gamepad box, JS the mouse box and JP the
    // keyboard box.
    connect(m_pGamepad, SIGNAL(toggled(bool)), this, SLOT(slotsCheckBoxSB(bool)));
    connect(m_pMouse, SIGNAL(toggled(bool)), this, SLOT(slotsCheckBoxJS(bool)));
    connect(m_pKeyboard, SIGNAL(toggled(bool)), this, SLOT(slotsCheckBoxJP(bool)));
    connect(m_pImageSave, SIGNAL(clicked()), this, SLOT(slotsBtnImageSave()));
    connect(m_pPassword, SIGNAL(returnPressed()), this, SLOT(slotsPassword()));
}

void TestWidget::setupUi() {
    setObjectName("TestWidget");
    resize(678, 417);
    setWindowTitle(TrTestWidget("TestWidget"));
    auto* top = new QGridLayout(this);
    m_pStack = new QStackedWidget(this);
    m_pStack->setObjectName("stackedWidgetT");
    top->addWidget(m_pStack, 0, 0);

    // Page 0: the controls.
    auto* page = new QWidget();
    page->setObjectName("page");
    auto* grid = new QGridLayout(page);
    grid->setSpacing(12);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    QGridLayout* g1 = AddGroup(grid, 0, 0, "groupBox", "调试", "widgetD1");
    QWidget* d1 = g1->parentWidget();
    m_pDebugLabel = new QLabel(TrTestWidget("调试端口"), d1);
    m_pDebugLabel->setObjectName("labelDebug");
    m_pDebugLabel->setMinimumWidth(40);
    m_pDebugPort = new QLineEdit(d1);
    m_pDebugPort->setObjectName("lineEditDebugPort");
    auto* debugLabel = new QLabel(TrTestWidget("调试开关"), d1);
    debugLabel->setObjectName("label_4");
    m_pDebug = new QCheckBox(d1);
    m_pDebug->setObjectName("checkBoxDebug");
    g1->addWidget(m_pDebugLabel, 0, 0);
    g1->addWidget(m_pDebugPort, 0, 1);
    g1->addWidget(debugLabel, 1, 0);
    g1->addWidget(m_pDebug, 1, 1);

    QGridLayout* g2 = AddGroup(grid, 0, 1, "groupBox_2", "日志", "widgetD2");
    QWidget* d2 = g2->parentWidget();
    auto* levelLabel = new QLabel(TrTestWidget("日志等级"), d2);
    levelLabel->setObjectName("label_2");
    m_pLogLevel = new QComboBox(d2);
    m_pLogLevel->setObjectName("comboLogLevel");
    g2->addWidget(levelLabel, 0, 0);
    g2->addWidget(m_pLogLevel, 0, 1);

    QGridLayout* g3 = AddGroup(grid, 1, 0, "groupBox_3", "图像", "widgetD3");
    QWidget* d3 = g3->parentWidget();
    auto* imageLabel = new QLabel(TrTestWidget("图片保存"), d3);
    imageLabel->setObjectName("label_3");
    m_pImageSave = new QPushButton(TrTestWidget("保存"), d3);
    m_pImageSave->setObjectName("btnImageSave");
    g3->addWidget(imageLabel, 0, 0);
    g3->addWidget(m_pImageSave, 0, 1);

    QGridLayout* g4 = AddGroup(grid, 1, 1, "groupBox_4", "操控", "widgetD4");
    QWidget* d4 = g4->parentWidget();
    m_pGamepad = new QCheckBox(TrTestWidget("手柄"), d4);
    m_pGamepad->setObjectName("checkBoxSB");
    m_pMouse = new QCheckBox(TrTestWidget("鼠标"), d4);
    m_pMouse->setObjectName("checkBoxJS");
    m_pKeyboard = new QCheckBox(TrTestWidget("键盘"), d4);
    m_pKeyboard->setObjectName("checkBoxJP");
    g4->addWidget(m_pGamepad, 0, 0);
    g4->addWidget(m_pMouse, 1, 0);
    g4->addWidget(m_pKeyboard, 2, 0);
    // The stack takes ownership of the page, which was created without a parent. As the first page
    // added it also becomes the current one, which is why index 1 is set at the end.
    m_pStack->addWidget(page);

    // Page 1: the access-code prompt in the middle.
    auto* page2 = new QWidget();
    page2->setObjectName("page_2");
    auto* g5 = new QGridLayout(page2);
    // Expanding spacers above, left, right and below share the spare room, which keeps the prompt
    // in cell (1, 1) centred when the window grows.
    g5->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    g5->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    auto* row = new QHBoxLayout();
    auto* codeLabel = new QLabel(TrTestWidget("登录密码："), page2);
    codeLabel->setObjectName("label");
    m_pPassword = new QLineEdit(page2);
    m_pPassword->setObjectName("lineEditTPassword");
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pPassword->setPlaceholderText(TrTestWidget("请输入密码"));
    row->addWidget(codeLabel);
    row->addWidget(m_pPassword);
    g5->addLayout(row, 1, 1);
    g5->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    g5->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    m_pStack->addWidget(page2);
    m_pStack->setCurrentIndex(1);
}

// Collects the differences of all bytes in diff and decides at the end, so the loop has no early
// exit. For "ab" against "abc" the sizes seed diff with 2 ^ 3 = 1, and the third round ORs in 0 ^
// 'c'. An empty configured code is refused in the return, even when the entered one is empty too.
bool TestWidget::codeMatches(const QString& entered, const QString& configured) {
    const QByteArray a = entered.toUtf8();
    const QByteArray b = configured.toUtf8();
    // Every byte of the longer text is looked at, whatever matched before.
    const int n = a.size() > b.size() ? a.size() : b.size();
    // The sizes must count by themselves: the loop pads the shorter text with zeros, so a text
    // with an extra zero byte at its end would otherwise equal the one without it.
    unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
    for (int i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0 && !b.isEmpty();
}

// Asks for the configured code at the moment Return is pressed, so the widget holds no copy of it.
// On a mismatch the prompt stays, with the typed text untouched.
void TestWidget::slotsPassword() {
    const QString configured =
        QString::fromStdString(Config::instance().getValue(false, "Other", "test_code", std::string()));
    if (codeMatches(m_pPassword->text(), configured)) m_pStack->setCurrentIndex(0);
}

// Sends the port as plain text, for switching on and for switching off alike; whoever receives the
// signal has to interpret it.
void TestWidget::slotsCheckBoxDebug(bool checked) { emit signWebInspector(m_pDebugPort->text(), checked); }

void TestWidget::slotsComboLogLevel(QString text) {
    // Searches the map backwards from name to number: "Warn" gives 3, and a text that is not in
    // the map gives 0, the number of "Trace".
    const int level = m_mapLevel.key(text, 0);
    SetLogLevel_(level);
    emit signLogLevel(level);
}

// This slot and the two below store the state of one check box in a flag of its own, so the three
// logs switch independently.
void TestWidget::slotsCheckBoxJS(bool checked) { debugLogMouse.store(checked); }

void TestWidget::slotsCheckBoxJP(bool checked) { debugLogKeyboard.store(checked); }

void TestWidget::slotsCheckBoxSB(bool checked) { debugLogGamepad.store(checked); }

// A request, not a switch: it stores true, and this class has no way to take it back. A second
// click while the flag is still true changes nothing.
void TestWidget::slotsBtnImageSave() { debugSaveImage.store(true); }
