// Answering a modal dialog from a test: the dialog's exec() runs a nested
// event loop, so the answer comes from a timer that polls inside that loop
// for the active modal widget of the wanted type, acts on it once, and gives
// up after its deadline (the test then fails on what it expected).
//
// Header only; GUI thread only. The timer deletes itself when it is done.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace gamesettingtest {

// Calls `act` with the next modal dialog of type T once it is up. `seen`,
// when given, is set once `act` ran.
template <typename T>
void AnswerModal(std::function<void(T*)> act, std::shared_ptr<bool> seen = nullptr, int capMs = 20000) {
    auto* poll = new QTimer;
    auto deadline = std::make_shared<QElapsedTimer>();
    deadline->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, deadline, seen, capMs] {
        T* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        if (dlg && !dlg->isVisible()) dlg = nullptr;
        if (!dlg && deadline->elapsed() < capMs) return;
        poll->stop();
        poll->deleteLater();
        if (!dlg) return;
        if (seen) *seen = true;
        act(dlg);
    });
    poll->start(5);
}

}  // namespace gamesettingtest
