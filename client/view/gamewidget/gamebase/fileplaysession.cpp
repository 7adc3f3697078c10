#include "view/gamewidget/gamebase/fileplaysession.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrent>

#include "tracery.h"

namespace {

void PostStop(const T_GameCloudParam& record) {
    QtConcurrent::run([record]() {
        int code = 0;
        QString msg;
        GameFileRequest::requestStopGame(record, code, msg);
    });
}

}  // namespace

QFuture<FilePlaySession::Reply> FilePlaySession::post(std::shared_ptr<Pending> pending, GameFileRequest::View view,
                                                     int gamepadCount) {
    // The request runs on a worker, on its own copy of the record, while the
    // window (and the client) go on answering the player.
    return QtConcurrent::run([pending, view, gamepadCount]() {
        Reply out;
        out.ok = GameFileRequest::requestPlayGame(view, pending->record, gamepadCount, out.code, out.msg);
        // Copied before the reply is marked: from then on end() may read the
        // record, and nobody writes it any more.
        out.record = pending->record;
        bool closed;
        {
            std::lock_guard<std::mutex> lock(pending->mutex);
            pending->replied = true;
            closed = pending->closed;
        }
        // The window went while the back end opened the session: nobody
        // else will stop it. A reply that named a session and then failed
        // (a piece missing) opened it all the same.
        if (closed && !pending->record.sc_id.empty()) {
            LOG_WARNING("play reply came after the game window was closed; stopping its session");
            int stopCode = 0;
            QString stopMsg;
            GameFileRequest::requestStopGame(pending->record, stopCode, stopMsg);
        }
        return out;
    });
}

void FilePlaySession::start(GameFileRequest::View view, const T_GameCloudParam& record, int gamepadCount,
                            Replied replied) {
    auto pending = std::make_shared<Pending>();
    pending->record = record;
    m_pPending = pending;
    m_pWatcher.reset(new QFutureWatcher<Reply>);
    // The watcher goes with this object: a reply that comes later reaches
    // nobody (the request itself then stops its session, see end()).
    QObject::connect(m_pWatcher.get(), &QFutureWatcher<Reply>::finished, [this, pending, replied] {
        if (m_bEnded || m_pPending != pending) return;
        m_pPending.reset();
        replied(m_pWatcher->result());
    });
    m_pWatcher->setFuture(post(pending, view, gamepadCount));
}

void FilePlaySession::end(const T_GameCloudParam& record) {
    if (m_bEnded) return;
    m_bEnded = true;
    // A play request still under way stops the session its reply opens; a
    // reply that came but was not yet taken is the one stopped here.
    if (std::shared_ptr<Pending> pending = std::move(m_pPending)) {
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->closed = true;
        if (!pending->replied) return;
        PostStop(pending->record);
        return;
    }
    // Posted on a worker: a back end slow to answer never holds the player's
    // client.
    PostStop(record);
}
