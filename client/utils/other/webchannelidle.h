// Keeps an idle web channel from waking the GUI thread.
//
// A channel holds property updates for the page and sends them on a 50 ms
// timer once the page has said it is idle; in this Qt the timer then keeps
// firing every 50 ms for as long as the page stays idle, with nothing to
// send. This object watches the channel's own objects: at each of those
// timer events it sends what is pending, as the channel would, and stops the
// timer (by blocking updates and unblocking them again). The channel starts
// the timer again by itself when a property of a registered object changes
// or the page says it is idle once more, so property updates still reach the
// page; signals and calls never went through the timer.
//
// Threads: GUI thread only (the channel's). Made a child of the channel, it
// goes with it.
#pragma once

#include <QObject>

class QWebChannel;

class WebChannelIdle : public QObject {
    Q_OBJECT
public:
    // Watches `channel` for its whole life (the object is its child).
    explicit WebChannelIdle(QWebChannel* channel);

    // The channel's timer events answered so far (each one stopped the timer).
    int stoppedTimers() const { return m_stopped; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWebChannel* m_pChannel = nullptr;
    int m_stopped = 0;
};
