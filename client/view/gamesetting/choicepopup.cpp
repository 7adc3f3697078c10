/*
 * Builds the widgets of a choice popup. Build nests an outer grid, a background widget, an inner
 * grid and one row, fills the row with a button for each entry, and returns the group through
 * which the caller can hear clicks by id. MemberBadge adds a picture outside those layouts.
 */
#include "view/gamesetting/choicepopup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace choicepopup {

QButtonGroup* Build(QWidget* popup, const char* backgroundName, const Choice* choices, size_t count,
                    bool checkable) {
    auto* outer = new QGridLayout(popup);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new QWidget(popup);
    background->setObjectName(QString::fromLatin1(backgroundName));
    auto* grid = new QGridLayout(background);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(6);
    auto* group = new QButtonGroup(popup);
    group->setExclusive(true);
    for (size_t i = 0; i < count; ++i) {
        auto* b = new QPushButton(QString::fromUtf8(choices[i].text), background);
        b->setObjectName(QString::fromLatin1(choices[i].name));
        b->setMinimumHeight(26);
        b->setCheckable(checkable);
        // The popup is sized by its owner (400 or 200 px wide); the buttons
        // share that width whatever the style's text margins ask for.
        b->setMinimumWidth(1);
        row->addWidget(b);
        // Qt takes an id of -1 as a request to assign one itself, so choices should use ids from 0
        // up.
        group->addButton(b, choices[i].id);
    }
    grid->addLayout(row, 0, 0);
    outer->addWidget(background, 0, 0);
    return group;
}

QLabel* MemberBadge(QWidget* popup, int x, int y) {
    auto* badge = new QLabel(popup);
    badge->setObjectName(QStringLiteral("labGSHVip"));
    badge->setFixedSize(27, 16);
    badge->setStyleSheet(QStringLiteral("border-image: url(:/Skyloom/Static/images/vip.png);"));
    // No layout holds the badge, so it keeps this spot when the popup is resized. Made after
    // Build, it lies above the background widget.
    badge->move(x, y);
    return badge;
}

}  // namespace choicepopup
