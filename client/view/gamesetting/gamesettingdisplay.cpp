#include "view/gamesetting/gamesettingdisplay.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

QLabel* memberBadge(QWidget* parent, int x, int y) {
    auto* badge = new QLabel(parent);
    badge->setObjectName(QStringLiteral("labGSHVip"));
    badge->setFixedSize(27, 16);
    badge->setStyleSheet(QStringLiteral("border-image: url(:/Skyloom/Static/images/vip.png);"));
    badge->move(x, y);
    return badge;
}

}  // namespace

GameSettingDisplay::GameSettingDisplay(QWidget* parent) : QWidget(parent) {
    buildForm();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    memberBadge(this, 290, 6);
    memberBadge(this, 365, 6);
    connect(m_pGroup, QOverload<int>::of(&QButtonGroup::buttonClicked), this,
            &GameSettingDisplay::slotsDisplayChanged);
}

void GameSettingDisplay::buildForm() {
    setObjectName(QStringLiteral("GameSettingDisplay"));
    setWindowTitle(QStringLiteral("GameSettingDisplay"));
    resize(419, 58);
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("widgetGSDBackground"));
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
    } levels[] = {{"btnGSDGuangsu", "光速", 6},
                  {"btnGSDBiaozhun", "标准", 7},
                  {"btnGSDGaoqing", "高清", 8},
                  {"btnGSDChaoqing", "超清", 9},
                  {"btnGSDLanguang", "蓝光", 10}};
    for (const auto& l : levels) {
        auto* b = new QPushButton(QString::fromUtf8(l.text), background);
        b->setObjectName(QString::fromLatin1(l.name));
        b->setMinimumHeight(26);
        b->setCheckable(true);
        // The popup is sized by its owner (400 or 200 px wide); the buttons
        // share that width whatever the style's text margins ask for.
        b->setMinimumWidth(1);
        row->addWidget(b);
        m_pGroup->addButton(b, l.id);
    }
    grid->addLayout(row, 0, 0);
    outer->addWidget(background, 0, 0);
}

QPushButton* GameSettingDisplay::button(int id) const { return qobject_cast<QPushButton*>(m_pGroup->button(id)); }

void GameSettingDisplay::setVideoLevel(int id) {
    QAbstractButton* b = m_pGroup->button(id);
    if (!b) return;
    b->setChecked(true);  // setChecked raises no click
    m_iVideoLevel = id;
}

void GameSettingDisplay::setPending(int level) {
    m_iPending = level;
    for (QAbstractButton* b : m_pGroup->buttons()) b->setEnabled(level == 0);
}

void GameSettingDisplay::slotsDisplayChanged(int id) {
    if (id == m_iVideoLevel || m_iPending != 0) return;
    setPending(id);
    // The answer may come back inside this emit (a refusal), which ends the
    // wait again.
    emit signVideoLevel(id, m_iVideoLevel, m_iExpire);
}

void GameSettingDisplay::slotsVideoLevelChange(bool bChange) {
    const int requested = m_iPending;
    setPending(0);
    if (bChange) {
        // The level asked for, not whatever is checked now; an answer that
        // nobody here asked for takes the checked button.
        const int level = requested != 0 ? requested : m_pGroup->checkedId();
        if (m_pGroup->button(level)) setVideoLevel(level);
        return;
    }
    setVideoLevel(m_iVideoLevel);
}
