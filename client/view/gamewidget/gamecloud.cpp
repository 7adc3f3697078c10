#include "view/gamewidget/gamecloud.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <limits>

#include "childwindow.h"
#include "hotkey.h"
#include "other/appinit.h"
#include "other/floatinglabel.h"
#include "other/outsidetext.h"
#include "shortcut/windowhotkey.h"
#include "topwindow.h"
#include "tracery.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gametoptip.h"
#include "view/gamewidget/gamebase/gamecontrols.h"
#include "view/gamewidget/gamebase/gameform.h"
#include "view/gamewidget/gamecloudchild.h"

namespace {

QPushButton* TitleButton(QWidget* parent, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setMaximumSize(15, 15);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The number of the screen that holds the widget (0 when none does).
int ScreenOf(const QWidget* widget) {
    QScreen* s = widget->windowHandle() ? widget->windowHandle()->screen() : nullptr;
    if (!s) s = QGuiApplication::screenAt(widget->geometry().center());
    const int index = QGuiApplication::screens().indexOf(s);
    return index < 0 ? 0 : index;
}

std::atomic<int> g_linkTimeoutMs{180000};
std::atomic<int> g_firstPictureTimeoutMs{180000};

}  // namespace

void GameCloud::setStartTimeoutsMs(int linkMs, int firstPictureMs) {
    g_linkTimeoutMs = linkMs > 0 ? linkMs : 1;
    g_firstPictureTimeoutMs = firstPictureMs > 0 ? firstPictureMs : 1;
}

bool GameCloud::startWatchActive() const { return m_pStartWatch->isActive(); }

void GameCloud::armStartWatch(bool linkUp) {
    m_bStartLinkUp = linkUp;
    m_pStartWatch->start(linkUp ? g_firstPictureTimeoutMs.load() : g_linkTimeoutMs.load());
}

void GameCloud::slotsStartTimedOut() {
    if (m_bClosing || !m_pChild || m_pChild->gameShown()) return;
    // The codes the library raises for the same time-outs.
    const int code = m_bStartLinkUp ? 50010 : 50007;
    LOG_ERROR("start time-out: no %s within %d ms; the game is given up", m_bStartLinkUp ? "first picture" : "link",
              m_pStartWatch->interval());
    m_pChild->setInGame(false);
    emit m_pChild->signShowNewsTip(QString::fromUtf8("服务连接超时，即将退出游戏[%1]").arg(code), true, true);
}

namespace {
// The game window's size as the game shows (title bar and picture), centred
// on its screen and kept in shape there.
const QSize kGameWindowSize(1280, 750);
}  // namespace

GameCloud::GameCloud(T_GameCloudParam param, QWidget* parent) : GameView(parent), m_stParam(param) {
    buildForm();
    setMouseTracking(true);
    m_pGameView->setUpdatesEnabled(false);
    // The game area is a window of its own that the library's window covers
    // whole (black until its first picture): nothing painted beneath it ever
    // shows. The window's paints leave it out instead of filling the style
    // sheet's colour there; the grown window's first paint as the game shows
    // is its title bar.
    m_pGameView->setAttribute(Qt::WA_OpaquePaintEvent);
    m_pGameView->setAttribute(Qt::WA_NoSystemBackground);

    m_pCountdown = new QTimer(this);
    m_pStartWatch = new QTimer(this);
    m_pStartWatch->setSingleShot(true);
    connect(m_pStartWatch, &QTimer::timeout, this, &GameCloud::slotsStartTimedOut);
    m_pGamePlaceWatch = new QTimer(this);
    m_pGamePlaceWatch->setInterval(100);
    connect(m_pGamePlaceWatch, &QTimer::timeout, this, &GameCloud::keepGamePlace);
    setDoubleClickMaximize(false);

    // The desktop's name for the window (task list, Alt+Tab) is its title
    // bar's, not the main window's.
    setWindowTitle(QString::fromUtf8("云游戏连接"));
    m_pTitleLabel->setText(QString::fromUtf8("云游戏连接"));
    m_pBtnRestore->hide();
    m_pChild = new GameCloudChild(m_stParam, nullptr);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(m_pChild);
    m_pGameView->setLayout(box);
    m_pGameView->setContentsMargins(0, 0, 0, 0);
    m_pGameView->hide();
    m_pBtnMin->hide();
    m_pBtnMax->hide();
    m_pStack->setCurrentIndex(0);
    m_pChild->setGameShown(false);
    m_pInfoLabel = new FloatingLabel(this);
    m_pInfoLabel->setFixedSize(200, 200);
    m_pInfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pInfoLabel->setStyleSheet("color:rgb(255,0,0);font-size:18px;font-family:'Microsoft YaHei';");
    m_pInfoLabel->hide();
    setTitleBar(m_pTitle);

    connect(m_pBtnMin, &QPushButton::clicked, this, &GameView::slotsMinimized);
    connect(m_pBtnMax, &QPushButton::clicked, this, &GameCloud::slotsMaximized);
    connect(m_pBtnRestore, &QPushButton::clicked, this, &GameCloud::slotsRestored);
    connect(m_pBtnClose, &QPushButton::clicked, this, &GameCloud::slotsClose);
    connect(m_pChild, &GameCloudChild::signClose, this, &GameCloud::slotsClose);
    connect(m_pChild, &GameCloudChild::signShowNewsTip, this, &GameView::slotsShowNewsTip, Qt::QueuedConnection);
    connect(m_pChild, &GameCloudChild::signStartGameProcess, this, &GameCloud::slotsStartGameProcess,
            Qt::QueuedConnection);
    connect(this, &GameCloud::signStartGameProcess, this, &GameCloud::slotsStartGameProcess, Qt::QueuedConnection);
    connect(this, &GameView::signWindowDeactivate, this, &GameCloud::slotsWindowDeactivate);
    connectQueue();
    // In-game controls and per-user settings.
    connect(m_pChild, &GameCloudChild::signShowFloatingInfo, this, &GameCloud::slotsShowFloatingInfo);
    // A click into the game between two on the title bar makes no double
    // click of them.
    setGameArea(m_pChild);
    connect(m_pChild, &GameCloudChild::signUserInfoLoaded, this, &GameCloud::slotsUserInfoLoaded);
    connectToolBar();
}

void GameCloud::buildForm() {
    setObjectName("GameCloud");
    resize(721, 560);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    grid->addLayout(column, 0, 0);

    m_pTitle = new QWidget(this);
    m_pTitle->setObjectName("widgetGCTitle");
    m_pTitle->setFixedHeight(30);
    auto* titleRow = new QHBoxLayout(m_pTitle);
    titleRow->setContentsMargins(0, 0, 0, 0);
    auto* left = new QWidget(m_pTitle);
    left->setObjectName("widgetGWLeft");
    auto* leftRow = new QHBoxLayout(left);
    leftRow->setContentsMargins(0, 0, 0, 0);
    leftRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto* image = new QLabel(left);
    image->setObjectName("labGCImage");
    image->setFixedWidth(40);
    image->hide();
    leftRow->addWidget(image);
    m_pTitleLabel = new QLabel(left);
    m_pTitleLabel->setObjectName("labGCTitle");
    m_pTitleLabel->setFocusPolicy(Qt::NoFocus);
    leftRow->addWidget(m_pTitleLabel);
    auto* right = new QWidget(m_pTitle);
    right->setObjectName("widgetGWRight");
    auto* rightRow = new QHBoxLayout(right);
    rightRow->setContentsMargins(0, 0, 10, 0);
    rightRow->setSpacing(12);
    rightRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pBtnMin = TitleButton(right, "btnGCMin");
    m_pBtnMax = TitleButton(right, "btnGCMax");
    m_pBtnRestore = TitleButton(right, "btnGCRestore");
    m_pBtnClose = TitleButton(right, "btnGCClose");
    for (QPushButton* b : {m_pBtnMin, m_pBtnMax, m_pBtnRestore, m_pBtnClose}) rightRow->addWidget(b);
    titleRow->addWidget(left, 1);
    titleRow->addWidget(right, 1);
    column->addWidget(m_pTitle);

    m_pGameView = new QWidget(this);
    m_pGameView->setObjectName("widgetGCGameView");
    m_pGameView->setMinimumHeight(200);
    column->addWidget(m_pGameView, 1);
    // The game area moves inside a window of the same size (maximised to
    // full screen and back): the floating parts follow it (eventFilter).
    m_pGameView->installEventFilter(this);

    m_pStack = new QStackedWidget(this);
    m_pStack->setObjectName("stackedWidgetGC");
    auto* process = new QWidget;
    process->setObjectName("pageGCProcess");
    auto* processRow = new QVBoxLayout(process);
    auto* processBg = new QWidget(process);
    processBg->setObjectName("widgetGCProcessBG");
    auto* processCol = new QVBoxLayout(processBg);
    m_pProcessInfo = new QLabel(QString::fromUtf8("正在启动游戏，请稍候..."), processBg);
    m_pProcessInfo->setObjectName("labGCProcessInfo");
    m_pProcessInfo->setMinimumHeight(40);
    m_pProcessInfo->setAlignment(Qt::AlignCenter);
    // It shows the back end's failure texts: plain text, wrapped.
    m_pProcessInfo->setTextFormat(Qt::PlainText);
    m_pProcessInfo->setWordWrap(true);
    GameForm::limitProgressLabel(m_pProcessInfo);
    m_pProgress = new QProgressBar(processBg);
    m_pProgress->setObjectName("progressBarGC");
    m_pProgress->setValue(0);
    processCol->addWidget(m_pProcessInfo);
    processCol->addWidget(m_pProgress);
    processRow->addWidget(processBg, 0, Qt::AlignCenter);
    m_pStack->addWidget(process);

    auto* question = new QWidget;
    question->setObjectName("pageGCGame");
    auto* questionRow = new QVBoxLayout(question);
    auto* questionBg = new QWidget(question);
    questionBg->setObjectName("widgetGCGameBG");
    auto* questionCol = new QVBoxLayout(questionBg);
    m_pGameInfo = new QLabel(QString::fromUtf8("开始启动游戏？"), questionBg);
    m_pGameInfo->setObjectName("labGCGameInfo");
    m_pGameInfo->setMinimumHeight(40);
    m_pGameInfo->setAlignment(Qt::AlignCenter);
    auto* buttons = new QHBoxLayout;
    m_pBtnStart = new QPushButton(QString::fromUtf8("开始"), questionBg);
    m_pBtnStart->setObjectName("btnGCStart");
    m_pBtnCancel = new QPushButton(QString::fromUtf8("取消"), questionBg);
    m_pBtnCancel->setObjectName("btnGCCancel");
    buttons->addStretch();
    buttons->addWidget(m_pBtnStart);
    buttons->addWidget(m_pBtnCancel);
    buttons->addStretch();
    questionCol->addWidget(m_pGameInfo);
    questionCol->addLayout(buttons);
    questionRow->addWidget(questionBg, 0, Qt::AlignCenter);
    m_pStack->addWidget(question);
    column->addWidget(m_pStack);
}

GameCloud::~GameCloud() {
    beginDestruction();
    LOG_TRACE(">>>>>>>>>>>> GameCloud::~GameCloud ");
    delete m_pToolBarKey.data();
    if (m_pInfoLabel) m_pInfoLabel->hide();
    if (m_pSetting) m_pSetting->hide();
    if (m_pTopTip) m_pTopTip->hide();
    if (m_pCountdown->isActive()) m_pCountdown->stop();
    LOG_TRACE(">>>>>>>>>>>> GameCloud::~GameCloud 111");
    if (m_pChild) {
        LOG_TRACE(">>>>>>>>>>>> GameCloud::~GameCloud 222");
        QPointer<GameCloudChild> child(m_pChild);
        m_pChild->closeGame();
        LOG_TRACE(">>>>>>>>>>>> GameCloud::~GameCloud 333");
        // The widget is still in the game area's layout; it goes now, before
        // the view's own children.
        delete child.data();
        m_pChild = nullptr;
    }
    LOG_TRACE(">>>>>>>>>>>> GameCloud::~GameCloud 444");
}

bool GameCloud::startGame() {
    if (m_bBusy) return false;
    m_bBusy = true;
    QPointer<GameCloud> self(this);
    takeWindow();
    int code = 0;
    QString msg;
    const bool ok = m_pChild->startGame(code, msg);
    if (!self) return false;  // deleted while the play request ran
    if (ok) {
        armStartWatch(false);
        slotsFullScreen(false);
        m_bBusy = false;
        m_stParam.sc_id = m_pChild->scId();
        return true;
    }
    if (code == 201) {
        m_pChild->startQueue();
        hide();
        m_bBusy = false;
        return false;
    }
    const QString text = tr("启动游戏失败，%1[%2]").arg(msg).arg(code);
    emit signStartGameProcess(code, text, 0, 1, false);
    slotsFullScreen(false);
    m_bBusy = false;
    return false;
}

void GameCloud::prepareWindow() {
    if (m_bWinPrepared || m_bBusy) return;
    makeLibraryWindow();
    m_bWinPrepared = true;
}

void GameCloud::takeWindow() {
    if (!m_bWinPrepared) makeLibraryWindow();
    m_bWinPrepared = false;
}

void GameCloud::makeLibraryWindow() {
    // The library's window takes its host's size when it is made and
    // follows it from then on, drawing each frame (also while hidden) at
    // that size; the first draw at a new size is several times slower than
    // the ones after it (the software GL driver, 50-150 ms on a loaded
    // machine against 10-20). Made in the hidden game area at its default
    // size, that first draw at the game's size came as the game showed,
    // after the pause. The hidden area takes the size it shows the game at
    // (showGame: centred, keeping the picture's shape) before its native
    // window is made, so that the library's window is made at it and the
    // pause's frames are drawn at it. Maximised, the window takes its size
    // as the game shows, as before.
    if (!m_pChild->testAttribute(Qt::WA_WState_Created)) {
        const int top = m_pTitle->height();
        const QRect normal =
            screenCenterKeepingShape(ScreenOf(this), kGameWindowSize.width(), kGameWindowSize.height(), top);
        const QSize area(normal.width(), normal.height() - top);
        if (!area.isEmpty()) {
            m_pGameView->resize(area);
            m_pChild->resize(area);
        }
    }
    m_pChild->createWin();
}

void GameCloud::gameQuit() { slotsClose(); }

QPoint GameCloud::labelPlace(const QPoint& p, int) { return QPoint(p.x() + 20, p.y() + 20); }
QPoint GameCloud::toolBarPlace(const QPoint& p, int w) { return QPoint(p.x() + w - 110, p.y() + 50); }
QPoint GameCloud::toolBarPlaceWithin(const QRect& game, int w, int barHeight, const QRect& area) {
    QPoint place = toolBarPlace(game.topLeft(), w);
    const int screenBottom = area.isEmpty() ? std::numeric_limits<int>::max() : area.top() + area.height();
    if (barHeight <= game.height()) {
        // It would end below the picture or the screen: up as far as it
        // must, but not above the picture.
        const int bottom = std::min(screenBottom, game.top() + game.height());
        if (place.y() + barHeight > bottom) place.setY(std::max(game.top(), bottom - barHeight));
        return place;
    }
    // Taller than the picture (a window made small): from the picture's top,
    // up as far as the screen needs.
    place.setY(game.top());
    if (!area.isEmpty() && place.y() + barHeight > screenBottom)
        place.setY(std::max(area.top(), screenBottom - barHeight));
    return place;
}
QPoint GameCloud::topTipPlace(const QPoint& p, int w) { return QPoint(p.x() + (w - 380) / 2, p.y() + 5); }

void GameCloud::placeOverlays() {
    const QPoint p = mapToGlobal(m_pGameView->pos());
    if (m_pInfoLabel) m_pInfoLabel->move(labelPlace(p, m_pGameView->width()));
    // The bar at its size now: folded it stays on the picture; unfolded on
    // a small screen it moves up into the screen, and back when it folds
    // (its resize places it again, see eventFilter).
    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (m_pSetting)
        m_pSetting->move(toolBarPlaceWithin(QRect(p, m_pGameView->size()), m_pGameView->width(), m_pSetting->height(),
                                            screen ? screen->availableGeometry() : QRect()));
    if (m_pTopTip) m_pTopTip->move(topTipPlace(p, m_pGameView->width()));
    placePopups();
}

void GameCloud::slotsStartGameProcess(int code, QString msg, int persent, int gameType, bool bComplete) {
    // The failure text holds the back end's "msg": plain text, wrapped.
    ShowOutsideText(m_pProcessInfo, code == 200 ? QString::fromUtf8("正在启动游戏连接，请稍候...") : msg);
    m_pProgress->setValue(persent);
    fitStartPage();
    // A failure ends the start: its text stays until the player closes the
    // window, and no time-out may replace it later, nor the game of a
    // completion whose pause it came in (the link went meanwhile).
    if (code != 200) {
        m_pStartWatch->stop();
        ++m_iCompletionRun;
        m_bCompleting = false;
    }
    // The link connected (50006): the first picture has its own time-out.
    if (code == 200 && persent == 80 && m_pStartWatch->isActive()) armStartWatch(true);
    if (!bComplete) return;
    m_pStartWatch->stop();
    completeStart(gameType);
}

void GameCloud::completeStart(int gameType) {
    if (m_bCompleting) return;  // reported again during its own pause
    m_bCompleting = true;
    const unsigned run = m_iCompletionRun;
    // Two pauses, as long as the sleep and the wait that they replace: the
    // start page at 100 % stays on the screen until the game is shown in its
    // place. The timers go with the window; a close ends the start, and a
    // failure reported meanwhile ends this pause (see slotsStartGameProcess).
    QTimer::singleShot(m_iCompletionPauseMs, this, [this, gameType, run] {
        if (m_bClosing || run != m_iCompletionRun) return;
        if (gameType != 1) {
            m_bCompleting = false;
            hide();
            return;
        }
        QTimer::singleShot(m_iCompletionPauseMs, this, [this, run] {
            if (m_bClosing || run != m_iCompletionRun) return;
            m_bCompleting = false;
            showGame();
        });
    });
}

void GameCloud::showGame() {
    // The player maximised the start page (the window manager's menu): the
    // game comes maximised as its own button maximises it, and a restore
    // brings the game's own size.
    const bool maximised = isMaximizedGeometry() || isMaximized();
    m_pChild->setGameShown(true);
    m_pChild->setClipCursor(true);
    m_pBtnMin->show();
    m_pBtnMax->setVisible(!maximised);
    m_pBtnRestore->setVisible(maximised);
    // The start pages leave before the window takes the game's size, and
    // the game area comes once the window has it: the window stays on the
    // screen, so its layout is set anew here, and the game area (with the
    // library's window in it) takes its size once, the game's, instead of
    // the start page's first and the game's after it (each size a redraw of
    // the picture there before it shows).
    m_pStack->hide();
    // The picture below the title bar keeps the stream's shape (1280 x 720)
    // on a screen too small for the window.
    // Maximised as well.
    setPictureShape(QSize(1280, 720), m_pTitle->height());
    // The window's resize lays it out at once, and with the start pages gone
    // and the game area not yet shown only the title bar is left to lay out:
    // the layout centred it, and its native window stood in the middle of
    // the grown window (a band the toolkit had not painted) until the game
    // area came, whenever the window manager applied the resize meanwhile.
    // The layout waits for the game area; showing it lays out both.
    layout()->setEnabled(false);
    // A drag of the start page's title bar that the player still holds ends
    // here: the game window takes its own place, within the screen. Moved on
    // from the start page's place, it went partly off the screen, or back to
    // the start page's size.
    AppInit::endDrag();
    if (maximised)
        maximizeFromScreenCenterKeepingShape(ScreenOf(this), kGameWindowSize.width(), kGameWindowSize.height(),
                                             m_pTitle->height());
    else {
        // Size and place in one request: a resize where the start page stood
        // and a move after it were two, and the window manager kept the
        // grown window on the screen in between, at its far corner, where
        // the game window showed for a moment before it came to its place.
        m_gamePlace = screenCenterKeepingShape(ScreenOf(this), kGameWindowSize.width(), kGameWindowSize.height(),
                                               m_pTitle->height());
        setGeometry(m_gamePlace);
        // The player holds a drag of the start page (the window manager's
        // move, with Alt or by the title bar): the window manager takes the
        // window back to the start page's size at its next motion and as the
        // drag ends. The game's place is asked for again once it has ended.
        // Its resize (openbox: Alt and the right button) does the same.
        if (win::PointerButtonHeld({1, 3})) {
            m_iGamePlaceQuietTicks = 0;
            m_bGamePlaceLetGo = false;
            m_bGamePlaceReturned = false;
            m_pGamePlaceWatch->start();
        }
    }
    layout()->setEnabled(true);
    m_pGameView->show();
    layout()->activate();
    show();
    // In front with the keyboard, as a window shown anew comes: the player
    // may have gone back to the portal while the game started.
    raise();
    activateWindow();
    // The label is a translucent window of its own: without a compositing
    // window manager it would be an opaque black square over the game, so it
    // is shown only while it has a text to show.
    m_pInfoLabel->setVisible(!m_pInfoLabel->text().isEmpty());
    if (!maximised) saveNormalGeometry();  // maximised: the game's own, kept above
    setDoubleClickMaximize(true);
    if (isMinimized()) {
        // Minimised while the game came up: the bar comes with the window
        // when the player brings it back (showEvent), not alone now.
        m_bBarWithWindow = true;
        m_bTipWithWindow = false;
    } else {
        m_pSetting->show();
    }
    placeOverlays();
    takeToolBarKey();
    m_pChild->applyUserInfo();
    requestSavedQuality();
}

void GameCloud::keepGamePlace() {
    if (m_bClosing || !m_pChild || !m_pChild->gameShown() || isMaximizedGeometry() || isMaximized() || isFullScreen() ||
        isMinimized()) {
        m_pGamePlaceWatch->stop();
        return;
    }
    if (win::PointerButtonHeld({1, 3})) {
        // Pressed again after the drag ended and the window manager's return
        // was put right: a move of the player's own, which the window keeps.
        // Pressed again before that return came (a busy window manager reads
        // the release late), the return comes first, and the new drag starts
        // from it at the start page's size: the watch goes on until this
        // press is let go too.
        if (m_bGamePlaceLetGo && m_bGamePlaceReturned) m_pGamePlaceWatch->stop();
        return;
    }
    m_bGamePlaceLetGo = true;
    // The window manager's notices of the drag's end come a moment after
    // the button is let go (later on a busy machine): the place is held
    // for a second after it.
    if (geometry() != m_gamePlace) {
        if (size() == m_gamePlace.size()) {
            // Moved at the game's size: a move of the player's own since the
            // drag (by the keyboard, or a drag between two looks at the
            // buttons), which the window keeps. The window manager's return
            // to the drag's start always brings back another size.
            m_pGamePlaceWatch->stop();
            return;
        }
        LOG_DEBUG("the game window at %dx%d+%d+%d after a held drag: back to its place", width(), height(), x(), y());
        m_bGamePlaceReturned = true;
        m_iGamePlaceQuietTicks = 0;
        setGeometry(m_gamePlace);
        saveNormalGeometry();
        placeOverlays();
        return;
    }
    if (++m_iGamePlaceQuietTicks >= 10) m_pGamePlaceWatch->stop();
}

void GameCloud::fitStartPage() {
    if (m_pStack->isHidden() || !layout() || isFullScreen()) return;
    // The text's panel is centred at its own size: the label is held to the
    // window's width, so that its height is that of its lines at that width.
    m_pProcessInfo->setMaximumWidth(std::max(100, width() - 40));
    // The new text's size reaches the window's layout one level of layouts
    // at a time, each by a posted request.
    for (QWidget* w = m_pProcessInfo->parentWidget(); w && w != this; w = w->parentWidget())
        QCoreApplication::sendPostedEvents(w, QEvent::LayoutRequest);
    layout()->activate();
    // The label's hint is its lines at the width it is given.
    const int wanted = sizeHint().height();
    if (wanted <= height()) return;
    QScreen* screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::screenAt(geometry().center());
    const QRect area = screen ? screen->availableGeometry() : QRect();
    QRect fitted(QPoint(0, 0), QSize(width(), area.isEmpty() ? wanted : std::min(wanted, area.height())));
    fitted.moveCenter(geometry().center());
    if (!area.isEmpty())
        fitted.moveTop(std::max(area.top(), std::min(fitted.top(), area.bottom() + 1 - fitted.height())));
    setGeometry(fitted);
}

void GameCloud::slotsShowFloatingInfo(QString text) {
    if (!m_pInfoLabel) return;
    m_pInfoLabel->setText(text);
    m_pInfoLabel->setVisible(!text.isEmpty() && m_pChild && m_pChild->gameShown() && !m_bClosing);
}

void GameCloud::keyPressEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) return;
    // Exactly Alt: Ctrl+Alt+0 and the like are the game's.
    if (event->key() == Qt::Key_0 && event->modifiers() == Qt::AltModifier) {
        toggleToolBar();
        return;
    }
    GameView::keyPressEvent(event);
}

void GameCloud::takeToolBarKey() {
    // The game window inside has the keyboard while the player plays: the
    // window takes Alt+0 before it (and so before the game machine).
    if (m_pToolBarKey) return;
    m_pToolBarKey = new WindowHotKey(winId(), win::HOTKEY_MOD_ALT, 0x30, this);
    connect(m_pToolBarKey, &WindowHotKey::activated, this, &GameCloud::toggleToolBar);
}

void GameCloud::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = mapFromGlobal(QCursor::pos());
    if (!m_pTitle->geometry().contains(pos) && m_bWinInactive) {
        LOG_TRACE("WA_ACTIVE ");
        m_bWinInactive = false;
        postToSessionWindow(win::kWmActivate, win::kWaClickActive);
        // The game window takes its activation back before the press goes on.
        if (m_iReactivatePauseMs > 0) QThread::msleep(static_cast<unsigned long>(m_iReactivatePauseMs));
    }
    if (m_pSetting && m_pSetting->isVisible()) m_pSetting->collapse();
    GameView::mousePressEvent(event);
}

void GameCloud::hideEvent(QHideEvent* event) {
    // The floating windows are windows of their own: they go with this one
    // (the main window's show-or-hide hot key, a queue) and come back with it
    // as they were. Popups close; the bar's buttons are set back.
    if (m_pSetting && m_pSetting->isVisible()) {
        m_bBarWithWindow = true;
        m_bTipWithWindow = m_pTopTip && m_pTopTip->isVisible();
        m_pSetting->uncheckPopups();
        m_pSetting->hide();
        if (m_pTopTip) m_pTopTip->hide();
    }
    GameView::hideEvent(event);
}

void GameCloud::showEvent(QShowEvent* event) {
    GameView::showEvent(event);
    if (!m_bBackgroundSet && testAttribute(Qt::WA_WState_Created)) {
        // The window's own colour (the style sheet's), painted by the window
        // system into every area it exposes before the toolkit paints there:
        // growing from the start page to the game, the window showed the
        // portal's white beneath it meanwhile.
        m_bBackgroundSet = win::SetWindowBackground(static_cast<std::uintptr_t>(winId()), 48, 50, 55);
    }
    if (!m_bBarWithWindow) return;
    m_bBarWithWindow = false;
    const bool tip = m_bTipWithWindow;
    m_bTipWithWindow = false;
    if (m_bClosing || !m_pChild || !m_pChild->gameShown()) return;
    m_pSetting->show();
    if (tip && !m_pSetting->folded()) m_pTopTip->show();
    placeOverlays();
}

void GameCloud::moveEvent(QMoveEvent* event) {
    // Every move carries the floating windows, whoever made it: a drag of
    // the title bar or with Alt, the window manager, a change of screen.
    placeOverlays();
    GameView::moveEvent(event);
}

bool GameCloud::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::WindowActivate) windowActivated();
    // The game area changed inside the window (its margins, the title bar
    // hidden or shown) while the window kept its size, as between
    // maximised and full screen: no resize of the window places the parts.
    if (watched == m_pGameView && (event->type() == QEvent::Move || event->type() == QEvent::Resize) && isVisible())
        QTimer::singleShot(70, this, [this] { placeOverlays(); });
    // The bar changes its size as it folds and unfolds: its place follows.
    if (watched == m_pSetting && event->type() == QEvent::Resize && m_pSetting->isVisible()) placeOverlays();
    // A window manager may take the shown bar in through a frame that
    // stands at the screen's corner for a moment, and Qt may keep that
    // corner as the bar's place while the bar shows where it was put; its
    // popups, placed by the bar's place, then opened beside the corner. At
    // the bar's first exposure after each showing it is put in its place
    // again, which sets Qt's idea of it (the X server has it there already).
    if (watched == m_pSetting && event->type() == QEvent::Show && m_pSetting->windowHandle()) {
        m_bBarPlaceUnchecked = true;
        m_pSetting->windowHandle()->removeEventFilter(this);
        m_pSetting->windowHandle()->installEventFilter(this);
    }
    if (m_bBarPlaceUnchecked && m_pSetting && watched == m_pSetting->windowHandle() &&
        event->type() == QEvent::Expose && m_pSetting->windowHandle()->isExposed()) {
        m_bBarPlaceUnchecked = false;
        placeOverlays();
    }
    return GameView::eventFilter(watched, event);
}

void GameCloud::resizeEvent(QResizeEvent* event) {
    QTimer::singleShot(70, this, [this] { placeOverlays(); });
    GameView::resizeEvent(event);
}

void GameCloud::setInactive() {
    if (m_bWinInactive) return;
    LOG_TRACE("WA_INACTIVE ");
    m_bWinInactive = true;
    postToSessionWindow(win::kWmNcActivate, 0);
}

void GameCloud::postToSessionWindow(uint32_t message, uintptr_t wParam) {
    // A failed post changes nothing: the flag follows what the view meant.
    // A widget that has no native window yet holds no game window either.
    if (m_pChild && m_pChild->internalWinId())
        win::PostWindowMessage(static_cast<std::uintptr_t>(m_pChild->internalWinId()), message, wParam, 0);
}

void GameCloud::slotsFullScreen(bool bFull) {
    if (m_pSetting) {
        m_pSetting->uncheckButton(0);
        m_pSetting->uncheckButton(1);
    }
    m_pTitle->setVisible(!bFull);
    setFullScreen(bFull);
    if (!m_bWinInactive) setCursor(Qt::ArrowCursor);
    setInactive();
}

void GameCloud::slotsMaximized() {
    m_pBtnMax->hide();
    m_pBtnRestore->show();
    if (m_pSetting) {
        m_pSetting->uncheckButton(0);
        m_pSetting->uncheckButton(1);
    }
    GameView::slotsMaximized();
}

void GameCloud::slotsRestored() {
    m_pBtnRestore->hide();
    m_pBtnMax->show();
    if (m_pSetting) {
        m_pSetting->uncheckButton(0);
        m_pSetting->uncheckButton(1);
    }
    GameView::slotsRestored();
}

void GameCloud::windowStateChanged(Qt::WindowStates states) {
    if (states == Qt::WindowNoState || states == Qt::WindowActive) {
        m_pBtnRestore->hide();
        m_pBtnMax->show();
    } else if (states & Qt::WindowMaximized) {
        m_pBtnMax->hide();
        m_pBtnRestore->show();
    }
}

void GameCloud::fullScreenByWindowManager(bool on) {
    if (m_bClosing || !m_pChild || !m_pChild->gameShown()) return;
    if (m_pSetting) m_pSetting->showFullScreenState(on);
    slotsFullScreen(on);
}

void GameCloud::slotsWindowDeactivate() {
    LOG_TRACE("QEvent::WindowDeactivate ");
    // The window that has the activation now: one of this window's own
    // dialogs, or a window of another program (none of ours).
    bool ownDialog = false;
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeWindow());
    for (QWidget* w = dialog; w && !ownDialog; w = w->parentWidget()) ownDialog = w->parentWidget() == this;
    m_bDialogActive = ownDialog;
    setInactive();
}

void GameCloud::windowActivated() {
    releaseInputHold();
    // Back from one of its own dialogs (answered, closed): the window
    // manager gives the keyboard to this window, and the game inside it
    // takes it, as it does at a click into the picture. The dialog was
    // opened over a game that had the keys (the bar takes none); with
    // nothing to type any more, they go on to the game.
    if (!m_bDialogActive) return;
    m_bDialogActive = false;
    if (m_bClosing || !m_pChild || !m_pChild->gameShown() || !m_bWinInactive) return;
    LOG_TRACE("WA_ACTIVE after a dialog");
    m_bWinInactive = false;
    postToSessionWindow(win::kWmActivate, win::kWaActive);
}

void GameCloud::slotsClose() { close(); }

void GameCloud::closeEvent(QCloseEvent* event) {
    if (m_bClosing) {
        event->accept();
        return;
    }
    LOG_DEBUG("GameCloud::closeEvent start");
    m_bClosing = true;
    m_pStartWatch->stop();
    QPointer<GameCloud> self(this);
    if (m_pChild) m_pChild->saveUserConfig();
    if (!self) return;  // deleted while the save ran
    LOG_DEBUG("GameCloud::closeEvent ");
    if (m_pSetting) {
        m_pSetting->uncheckPopups();
        m_pSetting->hide();
    }
    if (m_pTopTip) m_pTopTip->hide();
    // A modal dialog of the bar (settings, the repair question) ends with the
    // window; its slot sees the window closing and touches nothing more.
    for (QDialog* dialog : findChildren<QDialog*>()) {
        if (dialog->isVisible()) dialog->reject();
    }
    emit signGameClose(m_pChild ? m_pChild->scIdText() : QString(), 1);
    LOG_DEBUG("GameCloud::closeEvent end");
    event->accept();
}

void GameCloud::requestSavedQuality() {
    if (!m_pChild || !m_pChild->gameShown()) return;
    // The player's own pick in this game wins over a stored level that
    // comes after it (a late load, the membership known late).
    if (m_pChild->levelPicked()) {
        m_bQualityPending = false;
        return;
    }
    const int level = m_pChild->userInfo().display_grade;
    if (GameControls::isMemberLevel(level) && !m_bExpireKnown) {
        m_bQualityPending = true;
        return;
    }
    m_bQualityPending = false;
    // The back end's answer comes on the pool: the GUI thread goes on to
    // put the shown game on the screen.
    m_pChild->askStoredVideoLevel(level, m_stParam.display_grade, m_iExpire);
}

void GameCloud::slotsExpireChanged(int expire) {
    m_iExpire = expire;
    m_bExpireKnown = true;
    if (m_pSetting) m_pSetting->slotsUsersUpdate(expire);
    if (m_bQualityPending && !m_bClosing) requestSavedQuality();
}

void GameCloud::slotsUserInfoLoaded(bool late) {
    // A load that lands after the game is shown asks for its stored level then.
    if (late && !m_bClosing) requestSavedQuality();
}
