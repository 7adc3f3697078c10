#include "view/gamesetting/gamesettinghungup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

GameSettingHungup::GameSettingHungup(QWidget* parent) : QWidget(parent) {
    buildForm();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_iExpire = 0;
    auto* badge = new QLabel(this);
    badge->setObjectName(QStringLiteral("labGSHVip"));
    badge->setFixedSize(27, 16);
    badge->setStyleSheet(QStringLiteral("border-image: url(:/Skyloom/Static/images/vip.png);"));
    badge->move(165, 6);
    connect(m_pGroup, QOverload<int>::of(&QButtonGroup::buttonClicked), this,
            &GameSettingHungup::slotsHungupChanged);
}

void GameSettingHungup::buildForm() {
    setObjectName(QStringLiteral("GameSettingHungup"));
    setWindowTitle(QStringLiteral("GameSettingHungup"));
    resize(201, 46);
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("widgetGSHBackground"));
    auto* grid = new QGridLayout(background);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(6);
    m_pGroup = new QButtonGroup(this);
    m_pGroup->setExclusive(true);
    const struct {
        const char* name;
        const char* text;
        int id;
    } times[] = {{"btnGSDSecond1", "5分钟", 5}, {"btnGSDSecond2", "10分钟", 10}};
    for (const auto& t : times) {
        auto* b = new QPushButton(QString::fromUtf8(t.text), background);
        b->setObjectName(QString::fromLatin1(t.name));
        b->setMinimumHeight(26);
        // The popup is sized by its owner (400 or 200 px wide); the buttons
        // share that width whatever the style's text margins ask for.
        b->setMinimumWidth(1);
        row->addWidget(b);
        m_pGroup->addButton(b, t.id);
    }
    grid->addLayout(row, 0, 0);
    outer->addWidget(background, 0, 0);
}

QPushButton* GameSettingHungup::button(int id) const { return qobject_cast<QPushButton*>(m_pGroup->button(id)); }

void GameSettingHungup::slotsHungupChanged(int id) { emit signHangUpGame(id * 60, m_iExpire); }
