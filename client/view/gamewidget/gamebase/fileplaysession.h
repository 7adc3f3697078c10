// The back-end session of a file game's window (arcade, H5): its play
// request, which runs on a worker, and its stop request, posted on Qt's
// global thread pool when the window goes. A back end slow to answer either
// never holds the client.
//
// The play request is started (start): the caller returns at once and hears
// the reply on the GUI thread. The window may be closed (and deleted, this
// object with it) while the request runs. The request works on its own copy
// of the record; whoever comes second of the reply and the window's end
// (end()) stops the session the reply opened, so a late reply never leaves a
// session open and billed.
//
// GUI thread only: start() and end(). The workers share only the pending
// request's state, under its mutex. The application waits for the
// global thread pool as it exits, so a stop posted by a quit is sent.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

#include "other/gamecloudparam.h"
#include "view/gamewidget/gamebase/gamefilerequest.h"

class FilePlaySession {
public:
    // What the play request gave: its result, code and text, and the record
    // with the reply's values written into it.
    struct Reply {
        bool ok = false;
        int code = 0;
        QString msg;
        T_GameCloudParam record;
    };
    using Replied = std::function<void(const Reply&)>;

    // Posts the play request of `view` for a copy of `record` on a worker and
    // returns at once. `replied` runs on this (the GUI) thread when the reply
    // has come, from the event loop, unless the window ended first (end());
    // it never runs after this object has gone. Once per object.
    void start(GameFileRequest::View view, const T_GameCloudParam& record, int gamepadCount, Replied replied);
    // The window ends: the stop request for `record` (or for the reply's
    // record of a play request that replied but was not yet taken) is posted
    // on the global thread pool, without waiting. A play request still under
    // way stops the session its reply opens instead. Once.
    void end(const T_GameCloudParam& record);

private:
    struct Pending {
        std::mutex mutex;
        T_GameCloudParam record;
        bool replied = false;  // the request returned
        bool closed = false;   // the window ended meanwhile
    };
    static QFuture<Reply> post(std::shared_ptr<Pending> pending, GameFileRequest::View view, int gamepadCount);

    std::shared_ptr<Pending> m_pPending;  // a play request under way
    // Hands a started request's reply to the GUI thread; goes with this
    // object, and with it a reply not yet handed over.
    std::unique_ptr<QFutureWatcher<Reply>> m_pWatcher;
    bool m_bEnded = false;
};
