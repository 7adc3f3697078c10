#include "other/messagetask.h"

#include <QMutexLocker>

namespace {

// Takes a popup off the screen at once and deletes it when control is back
// in the event loop (it may be inside one of its own signal handlers).
void Dispose(MessagePopup* popup) {
    if (!popup) return;
    popup->hide();
    popup->deleteLater();
}

}  // namespace

MessageTask::MessageTask(QObject* parent) : QObject(parent) {}

QList<T_MessageEntry> MessageTask::entries() const {
    QMutexLocker lock(&m_mutex);
    return m_listMessage;
}

void MessageTask::addMessage(QString text) {
    QMutexLocker lock(&m_mutex);
    if (m_nCount.fetchAndAddOrdered(1) + 1 > kMaxShown) m_nCount.storeRelease(kMaxShown);
    const int index = m_nCount.loadAcquire();
    const QString key = QString::number(++m_nNextKey);
    auto* popup = new MessagePopup(index, key);
    T_MessageEntry entry;
    entry.popup = popup;
    entry.timestamp = key;
    popup->showMessage(text, index);
    connect(popup, SIGNAL(signClose(QString)), this, SLOT(slotsClose(QString)), Qt::QueuedConnection);
    connect(popup, SIGNAL(signAnimationFinished()), this, SLOT(slotsUpdateUI()), Qt::QueuedConnection);
    m_listMessage.append(entry);
}

void MessageTask::slotsClose(QString timestamp) {
    QMutexLocker lock(&m_mutex);
    int removedAt = -1;
    for (int i = 0; i < m_listMessage.size(); ++i) {
        if (m_listMessage.at(i).timestamp == timestamp) {
            removedAt = i;
            break;
        }
    }
    // A second close of the same popup (its button, then its countdown)
    // finds nothing and changes nothing.
    if (removedAt < 0) return;
    m_nCount.fetchAndSubOrdered(1);
    Dispose(m_listMessage.at(removedAt).popup);
    m_listMessage.removeAt(removedAt);
    // Those after it were at positions removedAt + 2 ...; each moves down one.
    for (int i = removedAt; i < m_listMessage.size(); ++i) {
        if (MessagePopup* popup = m_listMessage.at(i).popup) popup->moveToIndex(i + 1);
    }
}

void MessageTask::slotsUpdateUI() {
    QMutexLocker lock(&m_mutex);
    if (m_listMessage.size() <= kMaxShown) return;
    Dispose(m_listMessage.first().popup);
    m_listMessage.removeFirst();
    for (int i = 0; i < m_listMessage.size(); ++i) {
        if (MessagePopup* popup = m_listMessage.at(i).popup) popup->moveToIndex(i + 1);
    }
}
