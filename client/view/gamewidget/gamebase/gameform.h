// The pieces the arcade and H5 windows' forms share: the title bar (with the
// title buttons' answer to maximising and restoring) and the progress label
// and bar. Each window names the widgets (its style sheet and tests find them
// by name); the layout is the same for both.
//
// GUI thread only. Lifetime: the widgets belong to the parent they are built
// in; GameTitleBar only points at them and is held by its window.
#pragma once

#include <Qt>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The title bar's widgets.
struct GameTitleBar {
    // The object names of a window's title bar; left, right and image may be
    // null (left and right then stay unnamed, no image label is made).
    struct Names {
        const char* bar;
        const char* left;
        const char* image;
        const char* title;
        const char* right;
        const char* min;
        const char* max;
        const char* restore;
        const char* close;
    };

    // The window was maximised: restore shown instead of maximise.
    void showMaximizedButtons();
    // The window was restored: maximise shown instead of restore.
    void showRestoredButtons();
    // The buttons for the window's new state.
    void followState(Qt::WindowStates states);

    QWidget* bar = nullptr;
    QLabel* title = nullptr;
    QPushButton* min = nullptr;
    QPushButton* max = nullptr;
    QPushButton* restore = nullptr;
    QPushButton* close = nullptr;
};

class GameForm {
public:
    // The 30-pixel title bar in `parent`: the title on the left, the
    // minimise, maximise, restore and close buttons on the right.
    static GameTitleBar titleBar(QWidget* parent, const GameTitleBar::Names& names);
    // The progress label ("正在启动游戏，请稍候...", centred) and bar (0..100 at
    // 0) in `box`, added to `column`.
    static void progress(QWidget* box, QVBoxLayout* column, const char* labelName, const char* barName, QLabel*& label,
                         QProgressBar*& bar);
    // The most room a progress label takes, so that outside text of any
    // length leaves its window within the screen; progress() sets it.
    static constexpr int kMaxProgressWidth = 640;
    static constexpr int kMaxProgressHeight = 240;
    static void limitProgressLabel(QLabel* label);
};
