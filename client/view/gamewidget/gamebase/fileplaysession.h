// The back-end session of a file game's window (arcade, H5): its play
// request, which runs on a worker while the launch waits in a local event
// loop, and its stop request, posted on Qt's global thread pool when the
// window goes. A back end slow to answer either never holds the client.
//
// The window may be closed (and deleted, this object with it) while the play
// request runs. The request works on its own copy of the record; whoever
// comes second of the reply and the window's end (end()) stops the session
// the reply opened, so a late reply never leaves a session open and billed.
//
// GUI thread only: play() and end(). The workers share only the pending
// request's state, under its mutex. The application waits for the global
// thread pool as it exits, so a stop posted by a quit is sent.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

#include "other/gamecloudparam.h"
#include "view/gamewidget/gamebase/gamefilerequest.h"

class FilePlaySession {
public:
    // The play request of `view` for a copy of `record`, on a worker, waited
    // for in a local event loop. `owner` is the window that holds this
    // object: when it has been deleted meanwhile, play() returns false and
    // touches neither this object nor `record` (hold a QPointer). Otherwise
    // `record` takes the reply's record.
    bool play(QObject* owner, GameFileRequest::View view, T_GameCloudParam& record, int gamepadCount, int& code,
              QString& msg);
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
    std::shared_ptr<Pending> m_pPending;  // a play request under way
    bool m_bEnded = false;
};
