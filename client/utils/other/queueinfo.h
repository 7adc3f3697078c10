// The state report of a cloud game's queue: what the session widget tells
// the window and the portal host after each queue poll, the portal's "queue
// done" and the opening of a queue.
//
// A plain value record, registered with Qt's meta-type system as
// "T_QueueInfo" so that it travels by value through queued signals. The
// nesting follows the back end's reply ("data" holds "queue_object", which
// holds "middle" and "bottom").
#pragma once

#include <QMetaType>
#include <QString>

typedef struct stQueueMiddle {
    QString img_url;   // picture shown while waiting
    QString jump_url;  // the link behind it
} T_QueueMiddle;

typedef struct stQueueBottom {
    QString title;     // text shown while waiting
    QString jump_url;  // the link behind it
} T_QueueBottom;

typedef struct stQueueObject {
    QString title;  // text to show while waiting
    T_QueueMiddle middle;
    T_QueueBottom bottom;
} T_QueueObject;

typedef struct stQueue {
    QString play_queue_id;
    int queue_pos = 0;  // the user's place in the queue
    int expire = 0;     // seconds of the start countdown (30 when the queue is done)
    QString game_icon;
    T_QueueObject queue_object;
} T_Queue;

typedef struct stQueueInfo {
    QString code;  // "200" done, "201" waiting, "202" unreadable, empty: failed
    QString msg;
    T_Queue queue;
    QString data;  // the reply's "data" object as JSON text
} T_QueueInfo;
Q_DECLARE_METATYPE(T_QueueInfo)
