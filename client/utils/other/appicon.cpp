#include "other/appicon.h"

const QIcon& AppIcon() {
    // Kept until the process ends: the windows and the tray that share it
    // hold copies of their own, and nothing is freed after the application
    // object is gone.
    static const QIcon* icon = new QIcon(QStringLiteral(":/Skyloom/Static/images/logo.ico"));
    return *icon;
}
