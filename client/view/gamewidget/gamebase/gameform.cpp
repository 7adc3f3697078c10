/*
 * Builds the widgets that the game windows share and keeps the maximise and restore buttons in
 * step with the window. titleBar returns a GameTitleBar of plain pointers, through which the
 * window later calls followState on a state change. progress hands its label and bar back through
 * the caller's references. Qt's parent links own the widgets, so nothing is deleted here.
 */
#include "view/gamewidget/gamebase/gameform.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QPushButton* FormTitleButton(QWidget* parent, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setMaximumSize(15, 15);
    // Without focus, a click on a title button leaves the keyboard with the widget that had it.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

GameTitleBar GameForm::titleBar(QWidget* parent, const GameTitleBar::Names& names) {
    GameTitleBar t;
    t.bar = new QWidget(parent);
    t.bar->setObjectName(names.bar);
    t.bar->setFixedHeight(30);
    auto* titleRow = new QHBoxLayout(t.bar);
    titleRow->setContentsMargins(0, 3, 0, 0);
    auto* left = new QWidget(t.bar);
    if (names.left != nullptr) left->setObjectName(names.left);
    auto* leftRow = new QHBoxLayout(left);
    leftRow->setContentsMargins(0, 0, 0, 0);
    leftRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    if (names.image != nullptr) {
        auto* image = new QLabel(left);
        image->setObjectName(names.image);
        image->setFixedWidth(40);
        // Starts hidden and is not part of the returned struct, so a window reaches it by its
        // object name.
        image->hide();
        leftRow->addWidget(image);
    }
    t.title = new QLabel(left);
    t.title->setObjectName(names.title);
    leftRow->addWidget(t.title);
    auto* right = new QWidget(t.bar);
    if (names.right != nullptr) right->setObjectName(names.right);
    auto* rightRow = new QHBoxLayout(right);
    rightRow->setContentsMargins(0, 0, 10, 0);
    rightRow->setSpacing(12);
    // The expanding spacer takes the spare width and pushes the buttons to the right edge.
    rightRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    t.min = FormTitleButton(right, names.min);
    t.max = FormTitleButton(right, names.max);
    t.restore = FormTitleButton(right, names.restore);
    t.close = FormTitleButton(right, names.close);
    // Neither max nor restore is hidden here; showMaximizedButtons or showRestoredButtons leaves
    // one of the two.
    for (QPushButton* b : {t.min, t.max, t.restore, t.close}) rightRow->addWidget(b);
    // Equal stretch gives both halves the same share of the bar's width.
    titleRow->addWidget(left, 1);
    titleRow->addWidget(right, 1);
    return t;
}

void GameForm::progress(QWidget* box, QVBoxLayout* column, const char* labelName, const char* barName, QLabel*& label,
                        QProgressBar*& bar) {
    label = new QLabel(QString::fromUtf8("正在启动游戏，请稍候..."), box);
    label->setObjectName(labelName);
    label->setMinimumHeight(40);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);  // outside text, shown as it is, never as markup
    limitProgressLabel(label);
    bar = new QProgressBar(box);
    bar->setObjectName(barName);
    bar->setRange(0, 100);
    bar->setValue(0);
    column->addWidget(label);
    column->addWidget(bar);
}

void GameForm::limitProgressLabel(QLabel* label) { label->setMaximumSize(kMaxProgressWidth, kMaxProgressHeight); }

void GameTitleBar::showMaximizedButtons() {
    max->hide();
    restore->show();
}

void GameTitleBar::showRestoredButtons() {
    restore->hide();
    max->show();
}

void GameTitleBar::followState(Qt::WindowStates states) {
    // Compared as whole values: an active window with no other state counts as restored, while
    // active and maximised together falls to the bit test below. Minimised or full screen alone
    // matches neither, and the buttons stay as they were.
    if (states == Qt::WindowNoState || states == Qt::WindowActive) {
        showRestoredButtons();
    } else if (states & Qt::WindowMaximized) {
        showMaximizedButtons();
    }
}
