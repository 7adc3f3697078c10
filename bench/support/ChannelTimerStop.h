// Gives a bare web view's web channel the client's timer state: the channel
// sends property updates on a 50 ms timer that Qt keeps firing (20 Hz) for
// as long as the page stays idle, with nothing to send, and the client stops
// it (client/utils/other/webchannelidle.h). This object does the same at each
// of the timer's events: blocking updates stops the timer and unblocking
// sends what is pending, which is all the timer event would have done.
//
// GUI thread only; a child of the channel, it goes with it.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWebChannel>

namespace bench {

class ChannelTimerStop : public QObject {
public:
    explicit ChannelTimerStop(QWebChannel* channel) : QObject(channel), m_channel(channel) {
        // The timer belongs to an object the channel makes as it is made.
        for (QObject* child : channel->children())
            if (child != this) child->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Timer || watched->parent() != m_channel || m_channel->blockUpdates())
            return QObject::eventFilter(watched, event);
        m_channel->setBlockUpdates(true);
        m_channel->setBlockUpdates(false);
        return true;
    }

private:
    QWebChannel* m_channel;
};

}  // namespace bench
