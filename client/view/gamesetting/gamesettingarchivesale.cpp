/*
 * Collects a title, a description and a price for one save and hands them on as a single record,
 * m_info. setInfo fills the record first; a click on a fixed price writes its price at once, while
 * the texts and a typed amount are read when the user presses the list button. That slot runs
 * check and either shows the refusal and leaves the dialog open, or emits the record and accepts.
 * The price ids 0 to 4 tie together the buttons, kPrices and slotsButtonClicked, with 4 standing
 * for the typed amount.
 */
#include "view/gamesetting/gamesettingarchivesale.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "other/dialogkeys.h"
#include "other/gamemessage.h"
#include "view/gamesetting/dialogtitle.h"

namespace {

// Names the translation context explicitly, as these free functions have no tr() of the class.
QString TrArchiveSale(const char* text) { return QCoreApplication::translate("GameSettingArchiveSale", text); }

// The prices of the buttons 0 to 3; wire texts fixed by the design.
const char* const kPrices[] = {"10", "30", "50", "100"};

// Counts after trimming and by code point: " ab " gives 2, and a character stored as a surrogate
// pair counts once although QString::size() would say 2.
int CodePoints(const QString& text) { return text.trimmed().toUcs4().size(); }

QLabel* FieldLabel(QWidget* parent, const char* name, const char* text) {
    auto* l = new QLabel(TrArchiveSale(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setMinimumHeight(30);
    return l;
}

// The placeholder is just a hint and no maximum length is set, so length limits are enforced in
// check.
QLineEdit* SaleField(QWidget* parent, const char* name, const char* placeholder) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setMinimumHeight(30);
    e->setPlaceholderText(TrArchiveSale(placeholder));
    dialogtitle::DimPlaceholder(e);
    return e;
}

}  // namespace

// The group, the validator and the connections all need the widgets from buildForm, so that call
// stays first.
GameSettingArchiveSale::GameSettingArchiveSale(QWidget* parent) : QDialog(parent) {
    buildForm();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // On Windows a translucent top-level window also needs the frameless flag set above.
    setAttribute(Qt::WA_TranslucentBackground);
    // A queued connection copies its arguments into an event and needs the type registered for
    // that. Registering it again is harmless.
    qRegisterMetaType<T_ArchiveSaleInfo>("T_ArchiveSaleInfo");

    m_pGroup = new QButtonGroup(this);
    // The ids equal the array indexes, so checkedId() and idClicked can be used directly with
    // kPrices.
    for (int id = 0; id < 5; ++id) m_pGroup->addButton(m_pPrices[id], id);
    m_pGroup->setExclusive(true);
    // setChecked does not emit idClicked, so slotsButtonClicked does not run and m_info.price
    // stays as it is.
    m_pPrices[0]->setChecked(true);

    m_pAmountLabel->hide();
    m_pAmount->hide();
    // The validator stops letters but lets unfinished input stand, such as "5" or an empty field,
    // so check tests the range again. The field is its parent and deletes it, since setValidator
    // takes no ownership.
    m_pAmount->setValidator(new QIntValidator(10, 100000, m_pAmount));
    // Return in a field lists the save (after its checks), as "上架" does.
    dialogkeys::Settle(this, m_pList);

    connect(m_pCancel, &QPushButton::clicked, this, &GameSettingArchiveSale::slotsGSASCancel);
    connect(m_pList, &QPushButton::clicked, this, &GameSettingArchiveSale::slotsGSASShangjia);
    connect(m_pClose, &QPushButton::clicked, this, &GameSettingArchiveSale::slotsGSASClose);
    connect(m_pGroup, &QButtonGroup::idClicked, this, &GameSettingArchiveSale::slotsButtonClicked);
}

// Lays out, from top to bottom, the title bar, the three input blocks, an empty label and the
// button bar, all inside one background widget.
void GameSettingArchiveSale::buildForm() {
    setObjectName(QStringLiteral("GameSettingArchiveSale"));
    setWindowTitle(QStringLiteral("GameSettingArchiveSale"));
    resize(449, 407);
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("widgetGSGSBackground"));
    auto* grid = new QGridLayout(background);
    grid->setSpacing(6);
    grid->setContentsMargins(12, 11, 12, 0);
    auto* column = new QVBoxLayout();
    column->setSpacing(6);

    auto* title = new QWidget(background);
    title->setObjectName(QStringLiteral("widgetGSAS"));
    title->setFixedHeight(40);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    auto* titleLabel = new QLabel(TrArchiveSale("寄售存档信息"), title);
    titleLabel->setObjectName(QStringLiteral("labGSASTitle"));
    // The returned button is the close button that the constructor connects.
    m_pClose = dialogtitle::Fill(titleRow, title, titleLabel, QStringLiteral("btnGSASClose"));
    column->addWidget(title);

    auto* blocks = new QVBoxLayout();
    blocks->setSpacing(12);
    blocks->setContentsMargins(9, 0, 9, 0);
    auto* titleBlock = new QVBoxLayout();
    titleBlock->addWidget(FieldLabel(background, "labGSASBiaoti", "存档标题"));
    m_pTitle = SaleField(background, "lineEditGSASBiaoti", "请输入2-40字以内的标题");
    titleBlock->addWidget(m_pTitle);
    blocks->addLayout(titleBlock, 1);
    auto* descBlock = new QVBoxLayout();
    descBlock->addWidget(FieldLabel(background, "labGSASJieshao", "存档介绍"));
    m_pDesc = SaleField(background, "lineEditGSASJiage", "请输入5-200字以内的描述");
    descBlock->addWidget(m_pDesc);
    blocks->addLayout(descBlock, 1);
    auto* priceBlock = new QVBoxLayout();
    priceBlock->addWidget(FieldLabel(background, "labGSASJiage", "存档价格"));
    auto* prices = new QWidget(background);
    prices->setObjectName(QStringLiteral("widgetGSASBK4"));
    prices->setMinimumHeight(70);
    auto* priceRows = new QVBoxLayout(prices);
    priceRows->setSpacing(6);
    priceRows->setContentsMargins(0, 0, 0, 0);
    auto* row1 = new QHBoxLayout();
    // The first four captions must follow the order of kPrices: index 2 reads 50 here and sends
    // "50". Index 4 has no fixed price.
    const char* const texts[] = {"10Vell钻", "30Vell钻", "50Vell钻", "100Vell钻", "其他金额"};
    for (int i = 0; i < 5; ++i) {
        m_pPrices[i] = new QPushButton(TrArchiveSale(texts[i]), prices);
        // Object names count from 1 and ids from 0, so id 4 is btnGSAS5.
        m_pPrices[i]->setObjectName(QStringLiteral("btnGSAS%1").arg(i + 1));
        m_pPrices[i]->setCheckable(true);
        m_pPrices[i]->setMinimumHeight(26);
        row1->addWidget(m_pPrices[i]);
    }
    priceRows->addLayout(row1);
    auto* row2 = new QHBoxLayout();
    m_pAmountLabel = new QLabel(TrArchiveSale("金额："), prices);
    m_pAmountLabel->setObjectName(QStringLiteral("labGSASJine"));
    m_pAmountLabel->setMinimumWidth(60);
    m_pAmountLabel->setAlignment(Qt::AlignCenter);
    row2->addWidget(m_pAmountLabel);
    m_pAmount = SaleField(prices, "lineEditGSASJine", "收费金额在10-10万个Vell钻");
    m_pAmount->setMinimumSize(200, 30);
    row2->addWidget(m_pAmount);
    // This empty label stays visible when the amount field is hidden, and its minimum height of 30
    // keeps the second row from collapsing.
    auto* gap = new QLabel(prices);
    gap->setObjectName(QStringLiteral("labGSASSpace"));
    gap->setMinimumSize(20, 30);
    row2->addWidget(gap);
    row2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    priceRows->addLayout(row2);
    priceBlock->addWidget(prices);
    blocks->addLayout(priceBlock, 1);
    column->addLayout(blocks);

    auto* info = new QLabel(background);
    info->setObjectName(QStringLiteral("labInfo"));
    info->setMinimumHeight(30);
    info->setAlignment(Qt::AlignCenter);
    column->addWidget(info);

    auto* bar = new QWidget(background);
    bar->setObjectName(QStringLiteral("widgetGSASBK3"));
    bar->setFixedHeight(50);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pCancel = new QPushButton(TrArchiveSale("取消"), bar);
    m_pCancel->setObjectName(QStringLiteral("btnGSASCancel"));
    m_pCancel->setFixedSize(100, 32);
    barRow->addWidget(m_pCancel);
    barRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_pList = new QPushButton(TrArchiveSale("上架"), bar);
    m_pList->setObjectName(QStringLiteral("btnGSASShangjia"));
    m_pList->setFixedSize(100, 32);
    barRow->addWidget(m_pList);
    column->addWidget(bar);

    grid->addLayout(column, 0, 0);
    outer->addWidget(background, 0, 0);
}

// Gives null for an id outside 0 to 4.
QPushButton* GameSettingArchiveSale::priceButton(int id) const { return id >= 0 && id < 5 ? m_pPrices[id] : nullptr; }

// Neither the fields nor the checked button change. Until a price button is clicked, the price in
// this record is the one that will be checked and sent; its name and desc are overwritten from the
// fields on listing.
void GameSettingArchiveSale::setInfo(T_ArchiveSaleInfo info) { m_info = info; }

// Works on its arguments alone and stops at the first failure, so a bad title hides a bad price
// until the title is corrected.
GameSettingArchiveSale::Refusal GameSettingArchiveSale::check(const QString& name, const QString& desc,
                                                              const QString& price) {
    const int n = CodePoints(name);
    if (n < 2 || n > 40) return Title;
    const int d = CodePoints(desc);
    if (d < 5 || d > 200) return Description;
    // A whole number of diamonds written in plain digits.
    bool ok = false;
    // On overflow or other unreadable text toInt clears ok and returns 0.
    const int value = price.toInt(&ok, 10);
    bool digits = !price.isEmpty();
    // toInt alone would accept a sign, so "+50" is turned away here by its first character. Digits
    // of other scripts fail as well.
    for (const QChar c : price) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // Both ends are allowed: "10" and "100000" pass, "9" and "100001" do not.
    if (!ok || !digits || value < 10 || value > 100000) return Price;
    return None;
}

// The limits in these texts repeat the numbers in check and in the fields' placeholders, so they
// have to change together.
QString GameSettingArchiveSale::refusalText(Refusal refusal) {
    switch (refusal) {
    case Title:
        return TrArchiveSale("必须输入2-40字以内的标题");
    case Description:
        return TrArchiveSale("必须输入5-200字以内的描述");
    case Price:
        return TrArchiveSale("必须输入10-10万个Vell钻");
    case None:
        break;
    }
    return QString();
}

// Choosing id 4 just reveals the field and leaves m_info.price alone. After a click on id 2 and
// then id 4 the record still holds "50" until the list slot reads the typed amount. Going back to
// a fixed price hides the field but keeps its text.
void GameSettingArchiveSale::slotsButtonClicked(int id) {
    if (id >= 0 && id < 4) {
        m_info.price = QString::fromLatin1(kPrices[id]);
        m_pAmountLabel->hide();
        m_pAmount->hide();
    } else if (id == 4) {
        m_pAmountLabel->show();
        m_pAmount->show();
    }
}

// The record is filled before it is checked, so after a refusal m_info holds the refused texts;
// the next press overwrites them.
void GameSettingArchiveSale::slotsGSASShangjia() {
    m_info.name = m_pTitle->text();
    m_info.desc = m_pDesc->text();
    // Asks the group which button is checked, not whether the field is visible; for ids 0 to 3 the
    // price already in the record stands.
    if (m_pGroup->checkedId() == 4) m_info.price = m_pAmount->text();
    const Refusal refusal = check(m_info.name, m_info.desc, m_info.price);
    if (refusal != None) {
        // The message's run is a nested event loop in which the owners may
        // go (the game window closing): touch nothing of this dialog then.
        QPointer<GameSettingArchiveSale> self(this);
        auto* message = new GameMessage(this);
        // The message is a child of this dialog and dies with it, so a plain pointer could dangle
        // after exec().
        QPointer<GameMessage> guard(message);
        message->setTitle(TrArchiveSale("提示"));
        message->setContent(refusalText(refusal));
        message->hideButtons(2);
        message->exec();
        // If the dialog is gone, its child went with it and nothing is left to delete. If it
        // lives, the message is deleted now so that repeated refusals do not pile up children;
        // deleting a null pointer has no effect.
        if (self) delete guard.data();
        return;
    }
    // The signal carries its own copy of the record and goes out before accept() ends the modal
    // run.
    emit signArchiveSale(m_info);
    accept();
}

// Ends the modal run as rejected; whatever was typed is not passed on.
void GameSettingArchiveSale::slotsGSASClose() { reject(); }

void GameSettingArchiveSale::slotsGSASCancel() { reject(); }
