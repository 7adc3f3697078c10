// GameCloudChild: the queue of a start without a free game machine, and the
// reconnect and take-over of a running session. GUI thread unless a
// function says otherwise (see the header).
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrent>

#include <memory>

#include "other/httpcancel.h"
#include "tracery.h"
#include "view/gamewidget/gamecloudchild.h"
#include "winkqsdk.h"

namespace {

// The static local makes the registration run once, on the first call. Qt needs the type
// registered before a queued signal can carry a T_QueueInfo.
void RegisterQueueInfo() {
    static const int id = qRegisterMetaType<T_QueueInfo>("T_QueueInfo");
    (void)id;
}

}  // namespace

void GameCloudChild::setQueueInterval(int ms) {
    // Zero or a negative value becomes 1, because a QTimer at 0 fires on each pass of the event
    // loop.
    m_iQueueIntervalMs = ms > 0 ? ms : 1;
    // Starting an active timer restarts it, so the new interval counts in full from now; an idle
    // timer only picks it up at the next startQueue.
    if (m_pQueueTimer->isActive()) m_pQueueTimer->start(m_iQueueIntervalMs);
}

bool GameCloudChild::queueTimerActive() const { return m_pQueueTimer->isActive(); }

void GameCloudChild::stopQueueTimer() {
    if (m_pQueueTimer->isActive()) m_pQueueTimer->stop();
}

// Opens the queue and hands it to the timer: each tick sends one poll from a pool thread, and its
// result comes back to applyQueuePoll on the GUI thread. The last flag of signGameQueueInfo is
// true while the queue goes on and false when it ends; the middle one is true for this opening
// report alone.
void GameCloudChild::startQueue() {
    RegisterQueueInfo();
    // The timer outlives a queue, so a second queue connects again; the unique connection keeps a
    // tick from calling the slot twice.
    connect(m_pQueueTimer, &QTimer::timeout, this, &GameCloudChild::slotsQueueInfoTimeout, Qt::UniqueConnection);
    m_bQueueing = true;
    T_QueueInfo opening;
    opening.code = "200";
    emit signGameQueueInfo(opening, true, true);
    // The first poll goes out after 10 ms instead of a whole interval. With an interval of 5000
    // the polls fall at about 10, 5000 and 10000 ms. The slot demands an active timer, which the
    // next line provides before this shot can fire.
    QTimer::singleShot(10, this, &GameCloudChild::slotsQueueInfoTimeout);
    m_pQueueTimer->start(m_iQueueIntervalMs);
}

void GameCloudChild::slotsQueueInfoTimeout() {
    // A tick after the queue ended, or while the last poll has not returned,
    // starts nothing.
    if (!m_bQueueing || !m_pQueueTimer->isActive() || m_bPollInFlight) return;
    if (!m_pPollWatcher) {
        m_pPollWatcher = new QFutureWatcher<QueueRequest::QueuePoll>(this);
        connect(m_pPollWatcher, &QFutureWatcher<QueueRequest::QueuePoll>::finished, this, [this] {
            // Cleared for each outcome, before the result is applied, so that even an ignored poll
            // lets the next tick send another.
            m_bPollInFlight = false;
            applyQueuePoll(m_pPollWatcher->result());
        });
    }
    // The worker holds its own reference to the cancel token and its own copy of the parameters,
    // so it reads no member while the GUI thread changes them.
    auto cancel = std::make_shared<HttpCancel>();
    m_pPollCancel = cancel;
    const T_GameCloudParam record = m_stParam;
    m_bPollInFlight = true;
    m_pPollWatcher->setFuture(QtConcurrent::run([record, cancel]() { return requestPlayQueue(record, cancel.get()); }));
}

QueueRequest::QueuePoll GameCloudChild::requestPlayQueue(const T_GameCloudParam& record, HttpCancel* cancel) {
    return QueueRequest::requestPlayQueue(record, cancel);
}

void GameCloudChild::applyQueuePoll(const QueueRequest::QueuePoll& poll) {
    using Poll = QueueRequest::QueuePoll;
    // Nothing changes and the timer keeps running, so the next tick simply asks again.
    if (poll.outcome == Poll::Ignored) return;
    if (!m_bQueueing) return;  // the queue ended while the poll ran
    switch (poll.outcome) {
    case Poll::Failed:
        m_bQueueing = false;
        stopQueueTimer();
        emit signGameViewShow(false);
        emit signStartGameProcess(0, poll.failure, 0, 1, false);
        emit signGameQueueInfo(poll.info, false, false);
        break;
    case Poll::Unreadable:
        // The queueing flag stays: the portal may still report the
        // queue done, and the destruction still cancels it.
        emit signGameViewShow(false);
        emit signStartGameProcess(0, QString::fromUtf8("排队异常, 内部错误"), 0, 1, false);
        stopQueueTimer();
        emit signGameQueueInfo(poll.info, false, false);
        break;
    case Poll::Done:
        // Stored before signQueueDown, since the play request that follows the countdown carries
        // this id.
        m_stParam.play_queue_id = poll.queueId;
        m_bQueueing = false;
        stopQueueTimer();
        emit signGameQueueInfo(poll.info, false, false);
        emit signQueueDown(poll.info.queue.expire);
        break;
    case Poll::Waiting:
        // The next poll and a cancel both copy m_stParam, so the newest id has to be kept there.
        m_stParam.play_queue_id = poll.queueId;
        emit signGameQueueInfo(poll.info, false, true);
        break;
    default:
        break;
    }
}

// The other way a queue ends, besides a poll's Done. Whichever comes first clears m_bQueueing and
// the later one is dropped, so the countdown is announced once.
void GameCloudChild::slotsQueueFinish(QString playQueueId) {
    if (!m_bQueueing) return;
    m_bQueueing = false;
    m_stParam.play_queue_id = playQueueId.toStdString();
    T_QueueInfo done;
    done.code = "200";
    done.queue.play_queue_id = playQueueId;
    // The signal brings only the id, so the time to answer is set here, the same 30 that
    // startQueueDown uses.
    done.queue.expire = 30;
    stopQueueTimer();
    emit signGameQueueInfo(done, false, false);
    emit signQueueDown(30);
}

bool GameCloudChild::requestCancelQueue(const T_GameCloudParam& record, int& code, QString& msg) {
    return QueueRequest::requestCancelQueue(record, code, msg);
}

// Returns only when the request has ended, and true only for code 200. On any other code, such as
// the preset 0, the queueing flag and the timer stay as they were, so endQueue would still send a
// cancel.
bool GameCloudChild::cancelQueue() {
    auto record = std::make_shared<T_GameCloudParam>(m_stParam);
    QFuture<T_FuncReturn> future = QtConcurrent::run([record]() {
        T_FuncReturn ret;
        ret.code = 0;  // stays 0 when no reply was read
        requestCancelQueue(*record, ret.code, ret.msg);
        return ret;
    });
    QPointer<GameCloudChild> self(this);
    T_FuncReturn ret;
    waitFuncReturn(future, ret);
    if (ret.code != 200) {
        LOG_ERROR("cancel queue is error. msg = %s[%d]", ret.msg.toUtf8().constData(), ret.code);
        return false;
    }
    if (self) {
        // The queue is over: the destruction does not cancel it again.
        m_bQueueing = false;
        stopQueueTimer();
    }
    return true;
}

// The order matters: disconnecting first keeps a finished poll from reaching the widget,
// cancelling comes before the wait so that the worker is told to stop, and the queue's own cancel
// goes out once no poll runs. The finished handler is connected only when the watcher is created,
// so no poll result is applied after this; it suits the teardown only.
void GameCloudChild::endQueue() {
    stopQueueTimer();
    if (m_pPollWatcher) {
        m_pPollWatcher->disconnect();
        if (m_pPollCancel) m_pPollCancel->cancel();
        m_pPollWatcher->waitForFinished();
    }
    if (m_bQueueing) cancelQueue();
}

// The record is not const because the start parameters come back in it; attachGame reads them from
// there.
bool GameCloudChild::requestReconPlayGame(T_GameCloudParam& record, int& code, QString& msg) {
    return QueueRequest::requestAttach(false, record, code, msg);
}

bool GameCloudChild::requestTakePlayGame(T_GameCloudParam& record, int& code, QString& msg) {
    return QueueRequest::requestAttach(true, record, code, msg);
}

bool GameCloudChild::reconPlayGame(int& code, QString& msg) { return attachGame(false, code, msg); }

bool GameCloudChild::takePlayGame(int& code, QString& msg) { return attachGame(true, code, msg); }

bool GameCloudChild::attachGame(bool take, int& code, QString& msg) {
    // Local failures add 1 to 4 to the base: a take-over without a user token gives 152003, a
    // reconnect the library refuses gives 151004. Other codes are the request's own.
    const int base = take ? 152000 : 151000;
    if (!m_pSdk) {
        code = base + 1;
        msg = QString::fromUtf8("设置参数错误");
        return false;
    }
    if (m_bRunning) {
        code = base + 2;
        msg = QString::fromUtf8("游戏已启动");
        LOG_DEBUG(
            "Please close the running program first, and then perform initialization");  // log text fixed by the design
        return false;
    }
    m_bRunning = false;
    if (m_stParam.user_token.empty()) {
        code = base + 3;
        msg = QString::fromUtf8("云游戏初始化异常");
        LOG_ERROR("coud token is empty");  // log text fixed by the design
        return false;
    }
    // Emptied before the copy, so the request does not start out with the parameters of an earlier
    // session.
    m_stParam.start_param.clear();
    auto record = std::make_shared<T_GameCloudParam>(m_stParam);
    QFuture<T_FuncReturn> future = QtConcurrent::run([record, take]() {
        T_FuncReturn ret;
        if (take) {
            requestTakePlayGame(*record, ret.code, ret.msg);
        } else {
            requestReconPlayGame(*record, ret.code, ret.msg);
        }
        return ret;
    });
    // The widget can be deleted during the wait, so no member may be touched after it until this
    // pointer has been checked.
    QPointer<GameCloudChild> self(this);
    T_FuncReturn ret;
    waitFuncReturn(future, ret);
    if (!self) return false;  // deleted while the request ran
    // Only this field is taken back from the worker's copy; other changes made to m_stParam during
    // the wait survive.
    m_stParam.start_param = record->start_param;
    code = ret.code;
    msg = ret.msg;
    if (code != 200) return false;

    // winId() also creates the native window when the widget has none yet.
    const int count = KQ_GetGamePadNum(m_pSdk, reinterpret_cast<void*>(winId()));
    LOG_DEBUG("get game pad num = %d", count);
    // True means only that the library took the command; the session is still loading then. The
    // library gets this widget as the context for sdkCallBack.
    const bool accepted =
        take ? KQ_TakePlayGame(m_pSdk, m_stParam.start_param.c_str(), count, &GameCloudChild::sdkCallBack, this)
             : KQ_ReconPlayGame(m_pSdk, m_stParam.start_param.c_str(), count, &GameCloudChild::sdkCallBack, this);
    if (accepted) {
        setSessionState(take ? 3 : 4);
        if (take) {
            LOG_DEBUG("The command to take the game is sent successfully, the interface is loading, please wait...");
        } else {
            LOG_DEBUG("The command to recon the game is sent successfully, the interface is loading, please wait...");
        }
        return true;
    }
    // The code still holds the request's 200 here, so it must be replaced or the caller would
    // report a failure with a success code.
    code = base + 4;
    msg = QString::fromUtf8(take ? "接管游戏失败" : "重连游戏失败");
    LOG_ERROR("start game is error %d", code);
    return false;
}
