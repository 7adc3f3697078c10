// The program's icon (":/Skyloom/Static/images/logo.ico"), as the main
// window, the tray and the game windows show it.
#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>

// Starts reading and decoding the icon's pictures on Qt's global thread
// pool, so that the main window's first AppIcon() takes them ready instead
// of decoding them on the GUI thread during the start (the image plug-in's
// loading and the pictures' decoding: about 20 ms of the GUI thread's CPU
// before the portal's page could start). Once per run; later calls do
// nothing. GUI thread only.
void PreloadAppIcon();

// The icon, read and decoded once for the whole run (five pictures, one of
// them a 256x256 PNG of 16 bits per channel) and shared by every window and
// the tray after that: the preloaded pictures when PreloadAppIcon() was
// called (waiting for them if they are not decoded yet), else read here.
// GUI thread only.
const QIcon& AppIcon();

// The pictures an icon made from the icon file `path` keeps, in its order:
// every picture of the file, and of an .ico file one a size (of several of
// one size, the first with the most colours the file had). Any thread.
QList<QImage> ReadIconPictures(const QString& path);

// An icon of those pictures. GUI thread only.
QIcon IconOfPictures(const QList<QImage>& pictures);
