#include "other/gamemessage.h"

#include "other/dialogkeys.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The most room the title and the content take: the dialog stays well
// within a small screen.
constexpr int kMaxGameMessageWidth = 520;
constexpr int kMaxTitleHeight = 60;
constexpr int kMaxContentHeight = 240;

}  // namespace

GameMessage::GameMessage(QWidget* parent) : QDialog(parent) {
    resize(362, 191);
    auto* top = new QGridLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(6);

    auto* background = new QWidget(this);
    background->setObjectName("widgetGMBackground");
    top->addWidget(background, 0, 0);
    auto* backgroundGrid = new QGridLayout(background);
    backgroundGrid->setContentsMargins(0, 0, 0, 0);
    backgroundGrid->setSpacing(6);
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    backgroundGrid->addLayout(column, 0, 0);

    auto* upper = new QWidget(background);
    upper->setObjectName("widgetGM1");
    auto* upperGrid = new QGridLayout(upper);
    const int defaultMargin = style()->pixelMetric(QStyle::PM_LayoutTopMargin);
    upperGrid->setContentsMargins(30, defaultMargin, 30, style()->pixelMetric(QStyle::PM_LayoutBottomMargin));
    upperGrid->setSpacing(6);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(6);
    m_pTitle = new QLabel(upper);
    m_pTitle->setTextFormat(Qt::PlainText);  // outside text, shown as it is, never as markup
    m_pTitle->setObjectName("labGMTitle");
    m_pTitle->setAlignment(Qt::AlignCenter);
    m_pContent = new QLabel(upper);
    m_pContent->setTextFormat(Qt::PlainText);  // outside text, shown as it is, never as markup
    m_pContent->setObjectName("labGMContent");
    m_pContent->setAlignment(Qt::AlignCenter);
    m_pContent->setWordWrap(true);
    // Outside text of any length: it wraps (the title when it is too wide for
    // one line), and what does not fit then is cut, so the dialog stays within
    // the screen.
    m_pTitle->setMaximumSize(kMaxGameMessageWidth, kMaxTitleHeight);
    m_pContent->setMaximumSize(kMaxGameMessageWidth, kMaxContentHeight);
    texts->addWidget(m_pTitle, 2);
    texts->addWidget(m_pContent, 3);
    upperGrid->addLayout(texts, 0, 0);

    auto* lower = new QWidget(background);
    lower->setObjectName("widgetGM2");
    lower->setMinimumSize(0, 70);
    lower->setMaximumSize(16777215, 70);
    auto* lowerGrid = new QGridLayout(lower);
    lowerGrid->setContentsMargins(style()->pixelMetric(QStyle::PM_LayoutLeftMargin), defaultMargin,
                                  style()->pixelMetric(QStyle::PM_LayoutRightMargin), 18);
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pCancel = new QPushButton(lower);
    m_pCancel->setObjectName("btnGMCancel");
    m_pCancel->setFixedSize(100, 32);
    row->addWidget(m_pCancel);
    m_pGap = new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    row->addItem(m_pGap);
    m_pOk = new QPushButton(lower);
    m_pOk->setObjectName("btnGMOk");
    m_pOk->setFixedSize(100, 32);
    row->addWidget(m_pOk);
    m_pRecharge = new QPushButton(lower);
    m_pRecharge->setObjectName("btnGMChongzhi");
    m_pRecharge->setFixedSize(100, 32);
    row->addWidget(m_pRecharge);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    lowerGrid->addLayout(row, 0, 0);

    column->addWidget(upper);
    column->addWidget(lower);

    retranslateUi();

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    // Return answers "确定" (nothing while it is hidden); Escape answers "取消".
    dialogkeys::Settle(this, m_pOk);
    connect(m_pCancel, SIGNAL(clicked()), this, SLOT(slotsGMCancel()));
    connect(m_pOk, SIGNAL(clicked()), this, SLOT(slotsGMOk()));
    connect(m_pRecharge, SIGNAL(clicked()), this, SLOT(slotsGMChongzhi()));
}

void GameMessage::retranslateUi() {
    setWindowTitle(QApplication::translate("GameMessage", "GameMessage"));
    m_pTitle->setText(QString());
    m_pContent->setText(QString());
    m_pCancel->setText(QApplication::translate("GameMessage", "取消"));
    m_pOk->setText(QApplication::translate("GameMessage", "确定"));
    m_pRecharge->setText(QApplication::translate("GameMessage", "充值"));
}

void GameMessage::setTitle(QString text) {
    m_pTitle->ensurePolished();  // the style sheet sets the font measured here
    m_pTitle->setWordWrap(m_pTitle->fontMetrics().boundingRect(QRect(), 0, text).width() > kMaxGameMessageWidth);
    m_pTitle->setText(text);
}

void GameMessage::setContent(QString text) { m_pContent->setText(text); }

void GameMessage::hideButtons(int mode) {
    switch (mode) {
    case 0:
        m_pOk->hide();
        break;
    case 1:
        m_pRecharge->hide();
        break;
    case 2:
        m_pRecharge->hide();
        m_pCancel->hide();
        break;
    default:
        break;
    }
}

void GameMessage::slotsGMCancel() { reject(); }

void GameMessage::slotsGMOk() { accept(); }

// The recharge button has no action of its own: a click leaves the dialog
// open.
void GameMessage::slotsGMChongzhi() {}
