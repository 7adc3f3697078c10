// A stack of message popups in the bottom right corner: each new message
// gets its own popup one position above the last, the popups above a closed
// one move down one position, and the oldest goes when more than six are
// listed once a show animation ends.
//
// GUI thread only. Entries hold their popups by QPointer: a popup that
// closes itself (or is closed at application exit) leaves a null entry, never
// a dangling one. Each popup gets a unique, increasing key, so a close
// removes exactly its own entry. The task deletes popups only on their close
// signal or as the oldest of more than six (deleteLater, after hiding); the
// popups it made outlive it and close themselves.
#pragma once

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include "other/messagepopup.h"

struct T_MessageEntry {
    QPointer<MessagePopup> popup;
    QString timestamp;  // the popup's key
};

class MessageTask : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxShown = 6;

    explicit MessageTask(QObject* parent = nullptr);

    void addMessage(QString text);

    // For tests: a copy of the list, oldest first, and the count.
    QList<T_MessageEntry> entries() const;
    int count() const { return m_nCount.loadAcquire(); }

signals:
    void signUpdateUI();

public slots:
    void slotsClose(QString timestamp);
    void slotsUpdateUI();

private:
    QList<T_MessageEntry> m_listMessage;
    mutable QMutex m_mutex;
    QAtomicInt m_nCount{0};
    quint64 m_nNextKey = 0;
};
