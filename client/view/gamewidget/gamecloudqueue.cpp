// GameCloud: the countdown of the question page, the queue's wiring to the
// session widget, and the reconnect and take-over. GUI thread only.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "tracery.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

void GameCloud::connectQueue() {
    qRegisterMetaType<T_QueueInfo>("T_QueueInfo");
    connect(m_pChild, &GameCloudChild::signGameQueueInfo, this, &GameCloud::signGameQueueInfo);
    connect(m_pChild, &GameCloudChild::signQueueDown, this, &GameCloud::slotsQueueDown);
    connect(m_pChild, &GameCloudChild::signGameViewShow, this, &GameCloud::slotsGameViewShow, Qt::QueuedConnection);
    connect(this, &GameCloud::signQueueFinish, m_pChild, &GameCloudChild::slotsQueueFinish);
    connect(m_pCountdown, &QTimer::timeout, this, &GameCloud::slotsQueueDownTimeout);
    connect(m_pBtnStart, &QPushButton::clicked, this, &GameCloud::slotsBtnGCStart);
    connect(m_pBtnCancel, &QPushButton::clicked, this, &GameCloud::slotsBtnGCCancel);
}

bool GameCloud::countdownActive() const { return m_pCountdown->isActive(); }

void GameCloud::slotsGameViewShow(bool bSuc) {
    slotsFullScreen(false);
    activateWindow();
    raise();
    m_pStack->setCurrentIndex(bSuc ? 1 : 0);
}

void GameCloud::startQueueDown() { slotsQueueDown(30); }

bool GameCloud::queueCancel() { return m_pChild ? m_pChild->cancelQueue() : true; }

void GameCloud::slotsQueueDown(int expire_time) {
    if (m_pCountdown->isActive()) return;
    slotsFullScreen(false);
    activateWindow();
    raise();
    m_iCountdown = expire_time;
    m_pCountdown->start(m_iCountdownMs);
    m_pStack->setCurrentIndex(1);
}

void GameCloud::slotsQueueDownTimeout() {
    if (m_iCountdown <= 0) {
        m_pCountdown->stop();
        close();
        return;
    }
    m_pGameInfo->setText(QString::fromUtf8("请点击开始游戏（%1S）").arg(m_iCountdown));
    --m_iCountdown;
}

void GameCloud::slotsBtnGCStart() {
    if (m_bBusy) return;  // a start is running: a second click sends nothing
    if (m_pCountdown->isActive()) m_pCountdown->stop();
    m_pStack->setCurrentIndex(0);
    if (m_stParam.isAuto && !m_pChild->windowHandle()) {
        // An automatic start that has not started anything yet: the whole
        // start, the library's window included.
        startGame();
        return;
    }
    // A finished queue: the play request again, with the queue's id.
    m_bBusy = true;
    QPointer<GameCloud> self(this);
    int code = 0;
    QString msg;
    const bool ok = m_pChild->startGame(code, msg);
    if (!self) return;  // deleted while the play request ran
    m_stParam.sc_id = m_pChild->scId();
    if (!ok) {
        if (code == 201) {
            m_pChild->startQueue();
            hide();
        } else {
            const QString text = QString::fromUtf8("启动游戏失败，%1[%2]").arg(msg).arg(code);
            emit signStartGameProcess(code, text, 0, 1, false);
            LOG_ERROR("启动游戏失败，%s[%d]", msg.toUtf8().constData(), code);  // log text fixed by the design
        }
    }
    m_bBusy = false;
}

void GameCloud::slotsBtnGCCancel() { close(); }

bool GameCloud::reconGame() { return attachGame(false); }

bool GameCloud::takeGame() { return attachGame(true); }

bool GameCloud::attachGame(bool take) {
    if (m_bBusy) return false;
    m_bBusy = true;
    QPointer<GameCloud> self(this);
    int code = 0;
    QString msg;
    takeWindow();
    const bool ok = take ? m_pChild->takePlayGame(code, msg) : m_pChild->reconPlayGame(code, msg);
    if (!self) return false;  // deleted while the request ran
    if (ok) {
        armStartWatch(false);
        slotsFullScreen(false);
        m_bBusy = false;
        return true;
    }
    const QString text =
        QString::fromUtf8(take ? "接管游戏失败，%1[%2]" : "重连游戏失败，%1[%2]").arg(msg).arg(code, 0, 10);
    emit signStartGameProcess(code, text, 0, 1, false);
    slotsFullScreen(false);
    m_bBusy = false;
    return false;
}
