// The program's icon (":/Skyloom/Static/images/logo.ico"), as the main
// window, the tray and the game windows show it.
#pragma once

#include <QIcon>

// The icon, read and decoded once for the whole run (five pictures, one of
// them a 256x256 PNG of 16 bits per channel) and shared by every window and
// the tray after that. GUI thread only.
const QIcon& AppIcon();
