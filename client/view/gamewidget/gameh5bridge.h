// The object the H5 game's page reaches as "h5Obj" through Qt WebChannel.
// It carries the page's one call, GetShareData, and nothing else: the web
// view itself is never put on the channel, so the page sees none of the
// view's properties, slots or signals.
//
// GUI thread only (the channel calls it there). Owned by its view; the view
// is held through a QPointer, so a call that arrives while the view is going
// answers "0".
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class GameH5Child;

class GameH5Bridge : public QObject {
    Q_OBJECT
public:
    explicit GameH5Bridge(GameH5Child* view);

    // The user's shared data for the game as a JSON text; "0" on any
    // failure or when the page is not the game's own.
    Q_INVOKABLE QString GetShareData();

private:
    QPointer<GameH5Child> m_pView;
};
