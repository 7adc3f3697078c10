// What the dialog placement tests share: the dialogs they open over a
// window, each as the client opens it, and how they judge where a dialog
// lies. Header only.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>

#include "other/appmessagebox.h"
#include "other/dialogplacement.h"
#include "view/gamesetting/gamesettingrename.h"

namespace dialogplacementtest {

struct Kind {
    const char* name;
    // Makes the dialog over `owner` and shows it as the client does.
    std::function<QDialog*(QWidget* owner)> open;
};

// Placed by the dialog placement, over its parent.
inline Kind Rename() {
    return {"rename", [](QWidget* owner) -> QDialog* {
                auto* d = new GameSettingRename(owner);
                d->show();
                return d;
            }};
}

// Parentless, centred by the code that opens it.
inline Kind MessageBox() {
    return {"message box", [](QWidget* owner) -> QDialog* {
                auto* d = new AppMessageBox();
                d->setMessage(QStringLiteral("message"), 0);
                CenterWidgetOn(d, owner);
                d->show();
                return d;
            }};
}

// The game window the dialogs open over, frameless as the client's is,
// shown (the caller waits until it is exposed).
inline std::unique_ptr<QWidget> ShowGameWindow() {
    std::unique_ptr<QWidget> game(new QWidget(nullptr, Qt::FramelessWindowHint));
    game->setGeometry(QRect(100, 80, 1200, 760));
    game->show();
    return game;
}

// Whether r's centre is on's, give or take a pixel of rounding.
inline bool Centred(const QRect& r, const QRect& on) {
    return std::abs((r.left() * 2 + r.width()) - (on.left() * 2 + on.width())) <= 2 &&
           std::abs((r.top() * 2 + r.height()) - (on.top() * 2 + on.height())) <= 2;
}

inline QString Text(const QRect& r) {
    return QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

}  // namespace dialogplacementtest
