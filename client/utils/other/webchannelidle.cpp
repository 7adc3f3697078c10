#include "webchannelidle.h"

#include <QEvent>
#include <QWebChannel>

WebChannelIdle::WebChannelIdle(QWebChannel* channel) : QObject(channel), m_pChannel(channel) {
    // The channel's update timer belongs to an object it makes at its own
    // construction, one of its children.
    for (QObject* child : channel->children()) {
        if (child != this) child->installEventFilter(this);
    }
}

bool WebChannelIdle::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Timer || watched->parent() != m_pChannel) return QObject::eventFilter(watched, event);
    // Blocking stops the timer; unblocking sends the pending updates right
    // away, which is all the timer event would have done. An updates block
    // the owner set stays as it was.
    if (!m_pChannel->blockUpdates()) {
        m_pChannel->setBlockUpdates(true);
        m_pChannel->setBlockUpdates(false);
        ++m_stopped;
        return true;
    }
    return QObject::eventFilter(watched, event);
}
