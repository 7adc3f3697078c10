/*
 * Builds one list row out of two stacked halves, a group half and a save half, of which one stays
 * visible. The constructor creates both; setMainData or setChildData then stores the record, hides
 * the other half and picks the buttons that the record's flags allow. Each button click ends in a
 * slot that emits the matching signal with m_pItem and the stored record, so setItem and one of
 * the two setters must have run before the row can be used. Neither setter shows a half again, so
 * a row keeps the role it was first given.
 */
#include "view/gamesetting/gamesettingarchiveitem.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "other/dialogkeys.h"

namespace {

// The free helpers have no tr() of the class, so the context is spelled out here. It must stay
// equal to the context in the translation files; where no translation is found, the source text
// itself is returned.
QString TrArchiveItem(const char* text) { return QCoreApplication::translate("GameSettingArchiveItem", text); }

// The parent owns the button, the row only places it. A null text gives a button without a
// caption, and the object name is what button() finds it by.
QPushButton* Button(QWidget* parent, QHBoxLayout* row, const char* name, const char* text, int w, int h) {
    auto* b = new QPushButton(text ? TrArchiveItem(text) : QString(), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(w, h);
    row->addWidget(b);
    return b;
}

// The caption set here is what a group row keeps when its type lies outside 0 to 2, because
// setMainData then leaves the tag alone.
QLabel* Tag(QWidget* parent, const char* name) {
    auto* l = new QLabel(TrArchiveItem("原创"), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFixedSize(42, 24);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The grid becomes the half's layout and takes over the returned row, so callers add widgets to it
// but never delete it.
QHBoxLayout* HalfRow(QWidget* half) {
    auto* grid = new QGridLayout(half);
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    grid->addLayout(row, 0, 0);
    return row;
}

// The three-argument arg() fills %1 to %3 in one pass, so the text of one argument is not searched
// for further place markers.
QString TagStyle(const char* colour, const char* background, const char* border) {
    return QStringLiteral(
               "font-family: \"Microsoft YaHei\"; font-size: 14px; border-radius: 10px; color: %1; "
               "background-color: %2; border: %3;")
        .arg(QString::fromLatin1(colour), QString::fromLatin1(background), QString::fromLatin1(border));
}

}  // namespace

// buildForm comes first because everything after it uses the child pointers it sets. A new row
// starts collapsed: the expand button shows and m_pUp is hidden, in step with m_bExpanded being
// false.
GameSettingArchiveItem::GameSettingArchiveItem(QWidget* parent) : QWidget(parent) {
    buildForm();
    dialogkeys::NoDefaults(this);  // focus on a row button never makes Return press it
    m_pUp->hide();
    connect(m_pDown, &QPushButton::clicked, this, &GameSettingArchiveItem::slotsGSAIDown);
    connect(m_pUp, &QPushButton::clicked, this, &GameSettingArchiveItem::slotsGSAIUp);
    connect(m_pDel, &QPushButton::clicked, this, &GameSettingArchiveItem::slotsGSAIDel);
    connect(m_pDefault, &QPushButton::clicked, this, &GameSettingArchiveItem::slotsGSAIDefault);
    connect(m_pUpload, &QPushButton::clicked, this, &GameSettingArchiveItem::slotsGSAIUpload);
    connect(m_pEdit, &QPushButton::clicked, this, &GameSettingArchiveItem::slotsGSAEdit);
    connect(m_pDel2, &QPushButton::clicked, this, &GameSettingArchiveItem::slotsGSAIDel2);
    connect(m_pConsignment, &QPushButton::clicked, this, &GameSettingArchiveItem::slotsGSAConsignment);
    connect(m_pReConsignment, &QPushButton::clicked, this, &GameSettingArchiveItem::slotsGSAReConsignment);
    connect(m_pLoad, &QPushButton::clicked, this, &GameSettingArchiveItem::slotsGSAILoad);
}

// Both halves are built in full whatever the row will become. A hidden widget takes no room in a
// box layout, so the half hidden later leaves no gap, and the shown buttons of a row close up.
void GameSettingArchiveItem::buildForm() {
    setObjectName(QStringLiteral("GameSettingArchiveItem"));
    resize(519, 76);
    auto* outer = new QGridLayout(this);
    outer->setSpacing(6);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* halves = new QVBoxLayout();
    halves->setSpacing(0);

    m_pGroupHalf = new QWidget(this);
    m_pGroupHalf->setObjectName(QStringLiteral("widgetGSAIItem"));
    QHBoxLayout* row = HalfRow(m_pGroupHalf);
    auto* logo = new QLabel(m_pGroupHalf);
    logo->setObjectName(QStringLiteral("labGSAILogo"));
    logo->setMinimumSize(23, 28);
    row->addWidget(logo);
    m_pTitle = new QLabel(m_pGroupHalf);
    m_pTitle->setObjectName(QStringLiteral("labGSAIBiaoti"));
    m_pTitle->setMinimumWidth(20);
    m_pTitle->setTextFormat(Qt::PlainText);  // outside text, shown as it is, never as markup
    m_pTitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_pTitle);
    m_pTag = Tag(m_pGroupHalf, "labGSAITag");
    row->addWidget(m_pTag);
    // The stretch keeps the tag near the title and pushes the buttons added after it towards the
    // right edge.
    row->addItem(new QSpacerItem(5, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pDefault = Button(m_pGroupHalf, row, "btnGSAIDefault", "设为默认", 80, 26);
    m_pUpload = Button(m_pGroupHalf, row, "btnGSAIUpload", "立即上传", 80, 26);
    m_pDel = Button(m_pGroupHalf, row, "btnGSAIDel", nullptr, 20, 20);
    m_pDown = Button(m_pGroupHalf, row, "btnGSAIDown", nullptr, 16, 16);
    m_pUp = Button(m_pGroupHalf, row, "btnGSAIUp", nullptr, 16, 16);
    halves->addWidget(m_pGroupHalf);

    m_pSaveHalf = new QWidget(this);
    m_pSaveHalf->setObjectName(QStringLiteral("widgetGSAIItem2"));
    row = HalfRow(m_pSaveHalf);
    m_pDate = new QLabel(m_pSaveHalf);
    m_pDate->setObjectName(QStringLiteral("labGSAIBiaoti2"));
    m_pDate->setMinimumWidth(20);
    m_pDate->setTextFormat(Qt::PlainText);  // outside text, shown as it is, never as markup
    m_pDate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_pDate);
    m_pTag2 = Tag(m_pSaveHalf, "labGSAITag2");
    row->addWidget(m_pTag2);
    row->addItem(new QSpacerItem(5, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pEdit = Button(m_pSaveHalf, row, "btnGSAEdit", nullptr, 20, 20);
    m_pDel2 = Button(m_pSaveHalf, row, "btnGSAIDel2", nullptr, 20, 20);
    m_pConsignment = Button(m_pSaveHalf, row, "btnGSAConsignment", "寄售", 40, 26);
    m_pReConsignment = Button(m_pSaveHalf, row, "btnGSAReConsignment", "取消寄售", 60, 26);
    m_pLoad = Button(m_pSaveHalf, row, "btnGSAILoad", "加载", 40, 26);
    halves->addWidget(m_pSaveHalf);

    outer->addLayout(halves, 0, 0);
}

// Searches all descendants, so buttons of both halves are found, hidden ones too. The result is
// null for an unknown name and for a name that belongs to a label.
QPushButton* GameSettingArchiveItem::button(const char* objectName) const {
    return findChild<QPushButton*>(QString::fromLatin1(objectName));
}

// The case values are the group types that setMainData also uses to index its captions, so a new
// type needs an entry in both places.
QString GameSettingArchiveItem::groupTagStyle(int type) {
    switch (type) {
    case 1:
        return TagStyle("rgb(255,145,72)", "rgba(255,145,72,0.1)", "1px solid #FF9148");
    case 0:
        return TagStyle("#5CBB85", "rgba(77,173,138,0.1)", "1px solid #5CBB85");
    case 2:
        return TagStyle("#DCC675", "rgba(220,198,117,0.1)", "1px solid #DCC675");
    default:
        return QString();
    }
}

// The grey #9297A5 of the other hints reads at only 2.6:1 on the tag's
// #545454: the same grey lightened to 4.5:1, the least that small text needs.
QString GameSettingArchiveItem::saveTagStyle() { return TagStyle("#C5C8CF", "#545454", "none"); }

// Starts from hidden buttons and shows those the record allows, so a second call with a changed
// record drops buttons that no longer apply. The expand state is not touched.
void GameSettingArchiveItem::setMainData(T_ArchiveMainItemData data) {
    m_main = data;
    m_pSaveHalf->hide();
    m_pUpload->hide();
    m_pDel->hide();
    m_pDefault->hide();
    m_pTitle->setText(data.name);
    // Trial groups (type 2) get neither upload nor set-default. For example, type 1 with is_used 1
    // and is_default 0 shows both buttons, while type 2 with the same flags shows just the badge.
    const bool ownOrBought = data.type == 0 || data.type == 1;
    if (data.is_used == 1) {
        if (ownOrBought) m_pUpload->show();
        // The badge is made on first need, so useBadge() is null until a record with is_used 1
        // arrives. It belongs to the row itself and to no layout, which is why it is placed by
        // hand.
        if (!m_pUse) {
            m_pUse = new QLabel(this);
            m_pUse->setObjectName(QStringLiteral("labGSAIUse"));
            m_pUse->setFixedSize(47, 19);
            m_pUse->setStyleSheet(QStringLiteral("border-image: url(:/Skyloom/Static/images/archive_tag2.png);"));
            m_pUse->move(0, 0);
        }
        m_pUse->show();
        // The badge overlaps the group half, its sibling, and has to be on top of it to be seen.
        m_pUse->raise();
    }
    if (ownOrBought && data.is_default == 0) m_pDefault->show();
    if (data.show_delete_button == 1) m_pDel->show();
    // Indexed by type, so the order matters: 0 bought, 1 made by the user, 2 trial. The range test
    // below keeps other values from reading past the array.
    static const char* const kTags[] = {"已购", "原创", "试玩"};
    if (data.type >= 0 && data.type <= 2) {
        m_pTag->setText(TrArchiveItem(kTags[data.type]));
        m_pTag->setStyleSheet(groupTagStyle(data.type));
    }
}

// The automatic and rename arguments come from the caller because a save record holds neither its
// list nor its group's type. With show_consignment_button 2, show_delete_button 0 and rename true,
// the row shows withdraw, rename and load; load is never hidden here.
void GameSettingArchiveItem::setChildData(T_ArchiveChildItemData data, bool automatic, bool rename) {
    m_child = data;
    m_pGroupHalf->hide();
    m_pDel2->hide();
    m_pConsignment->hide();
    m_pReConsignment->hide();
    m_pEdit->hide();
    m_pDate->setText(data.date);
    // One field drives both buttons, so at most one of them shows; any value other than 1 or 2
    // shows neither.
    if (data.show_consignment_button == 1) m_pConsignment->show();
    if (data.show_consignment_button == 2) m_pReConsignment->show();
    if (data.show_delete_button == 1) m_pDel2->show();
    if (rename) m_pEdit->show();
    m_pTag2->setText(TrArchiveItem(automatic ? "自动" : "手动"));
    m_pTag2->setStyleSheet(saveTagStyle());
}

// Until this is called the signals carry a null item.
void GameSettingArchiveItem::setItem(QListWidgetItem* item) { m_pItem = item; }

// The buttons and m_bExpanded change before the signal, so a directly connected receiver that asks
// expanded() already gets the new state.
void GameSettingArchiveItem::slotsGSAIDown() {
    m_pDown->hide();
    m_pUp->show();
    m_bExpanded = true;
    emit signGSAIDown(m_pItem, m_main);
}

void GameSettingArchiveItem::slotsGSAIUp() {
    m_pUp->hide();
    m_pDown->show();
    m_bExpanded = false;
    emit signGSAIUp(m_pItem, m_main);
}

// Going through slotsGSAIUp also swaps the arrows and clears m_bExpanded, so a row that stays in
// the list after all is shown collapsed. A collapsed row emits just the delete signal.
void GameSettingArchiveItem::slotsGSAIDel() {
    if (m_bExpanded) slotsGSAIUp();
    emit signGSAIDel(m_pItem, m_main);
}

void GameSettingArchiveItem::slotsGSAIDefault() { emit signGSAIDefault(m_pItem, m_main); }

void GameSettingArchiveItem::slotsGSAIUpload() { emit signGSAIUpload(m_pItem, m_main); }

// The save slots send m_child as setChildData last stored it; in a save row m_main is still the
// default record.
void GameSettingArchiveItem::slotsGSAEdit() { emit signGSAEdit(m_pItem, m_child); }

void GameSettingArchiveItem::slotsGSAIDel2() { emit signGSAIDel2(m_pItem, m_child); }

void GameSettingArchiveItem::slotsGSAConsignment() { emit signGSAConsignment(m_pItem, m_child); }

void GameSettingArchiveItem::slotsGSAReConsignment() { emit signGSAReConsignment(m_pItem, m_child); }

void GameSettingArchiveItem::slotsGSAILoad() { emit signGSAILoad(m_pItem, m_child); }
