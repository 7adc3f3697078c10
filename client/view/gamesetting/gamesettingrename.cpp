/*
 * Asks for a new title and hands it to the owner together with the version it was opened with. The
 * constructor builds the form, makes the window frameless and wires the three buttons; setData
 * then fills the field and stores the version. Confirming emits both values and accepts, while the
 * other two buttons reject. The version is never shown or changed here, so it ties the new name to
 * the right save.
 */
#include "view/gamesetting/gamesettingrename.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "other/dialogkeys.h"
#include "view/gamesetting/dialogtitle.h"

namespace {

// Looks the text up in the context "GameSettingRename", which must stay as it is for existing
// translations to be found. Without a matching translation the source text itself is returned, so
// the Chinese literals double as the default wording.
QString TrRename(const char* text) { return QCoreApplication::translate("GameSettingRename", text); }

}  // namespace

// buildForm comes first because it creates the buttons that the key handling and the connections
// below use.
GameSettingRename::GameSettingRename(QWidget* parent) : QDialog(parent) {
    buildForm();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Return in the name field renames, as the confirming button does.
    dialogkeys::Settle(this, m_pOk);
    connect(m_pClose, &QPushButton::clicked, this, &GameSettingRename::slotsGSNClose);
    connect(m_pCancel, &QPushButton::clicked, this, &GameSettingRename::slotsGSNCancel);
    connect(m_pOk, &QPushButton::clicked, this, &GameSettingRename::slotsGSNOk);
}

void GameSettingRename::buildForm() {
    setObjectName(QStringLiteral("GameSettingRename"));
    setWindowTitle(QStringLiteral("GameSettingRename"));
    resize(372, 200);
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_4"));
    // No outer margin: the window is translucent, so the background widget has to reach its edges
    // to be the visible dialog.
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("widgetGSNBackground"));
    auto* grid3 = new QGridLayout(background);
    grid3->setObjectName(QStringLiteral("gridLayout_3"));
    grid3->setSpacing(6);
    grid3->setContentsMargins(11, 11, 11, 11);
    auto* column = new QVBoxLayout();
    column->setObjectName(QStringLiteral("verticalLayout_2"));
    column->setSpacing(6);

    auto* title = new QWidget(background);
    title->setObjectName(QStringLiteral("widgetGSAS"));
    title->setFixedHeight(40);
    auto* titleGrid = new QGridLayout(title);
    titleGrid->setObjectName(QStringLiteral("gridLayout"));
    titleGrid->setContentsMargins(0, 0, 0, 0);
    auto* titleRow = new QHBoxLayout();
    titleRow->setObjectName(QStringLiteral("horizontalLayout"));
    auto* titleLabel = new QLabel(TrRename("重命名"), title);
    titleLabel->setObjectName(QStringLiteral("labGSNTitle"));
    // Fill supplies the close button for the title row; the pointer is kept because the
    // constructor connects it.
    m_pClose = dialogtitle::Fill(titleRow, title, titleLabel, QStringLiteral("btnGSNClose"));
    titleGrid->addLayout(titleRow, 0, 0);
    column->addWidget(title);

    auto* field = new QVBoxLayout();
    field->setObjectName(QStringLiteral("verticalLayout"));
    field->setSpacing(6);
    auto* label = new QLabel(TrRename("存档标题"), background);
    label->setObjectName(QStringLiteral("labGSNBiaoti"));
    label->setMinimumHeight(30);
    field->addWidget(label);
    m_pEdit = new QLineEdit(background);
    m_pEdit->setObjectName(QStringLiteral("lineEditGSNBiaoti"));
    m_pEdit->setMinimumHeight(30);
    m_pEdit->setPlaceholderText(TrRename("请输入标题"));
    dialogtitle::DimPlaceholder(m_pEdit);
    field->addWidget(m_pEdit);
    column->addLayout(field);

    auto* buttons = new QWidget(background);
    buttons->setObjectName(QStringLiteral("widgetGSNBK3"));
    buttons->setFixedHeight(60);
    auto* buttonGrid = new QGridLayout(buttons);
    buttonGrid->setObjectName(QStringLiteral("gridLayout_2"));
    buttonGrid->setContentsMargins(11, 11, 11, 11);
    auto* buttonRow = new QHBoxLayout();
    buttonRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    // The expanding spacer takes the spare width and so pushes both buttons to the right; the
    // fixed one further down keeps 10 pixels between them.
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pCancel = new QPushButton(TrRename("取消"), buttons);
    m_pCancel->setObjectName(QStringLiteral("btnGSNCancel"));
    m_pCancel->setFixedSize(100, 32);
    buttonRow->addWidget(m_pCancel);
    buttonRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_pOk = new QPushButton(TrRename("确定"), buttons);
    m_pOk->setObjectName(QStringLiteral("btnGSNOk"));
    m_pOk->setFixedSize(100, 32);
    buttonRow->addWidget(m_pOk);
    buttonGrid->addLayout(buttonRow, 0, 0);
    column->addWidget(buttons);

    grid3->addLayout(column, 0, 0);
    outer->addWidget(background, 0, 0);
}

// Call it before the dialog is shown for a save; otherwise the field starts empty and the signal
// carries an empty version.
void GameSettingRename::setData(QString name, QString version) {
    m_pEdit->setText(name);
    m_version = version;
}

void GameSettingRename::slotsGSNClose() { reject(); }

void GameSettingRename::slotsGSNCancel() { reject(); }

// Only a completely empty text is held back. The name is read once and emitted before accept(), so
// a receiver connected directly would run while the dialog is still open.
void GameSettingRename::slotsGSNOk() {
    const QString name = m_pEdit->text();
    if (name.isEmpty()) return;
    emit signRename(name, m_version);
    accept();
}
