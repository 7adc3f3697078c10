// How the game windows look, checked in pictures: the application's style
// sheets for the length of a test, pixels near a colour, what one widget
// shows in a grab of its window, and a title button drawn by its picture.
// Header only; GUI thread.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "other/appstart.h"

namespace windowlook {

// The application's style sheets, loaded as the program loads them, until
// the end of the scope.
class AppSheets {
public:
    AppSheets() { LoadStyleSheets(":/qss/Static/qss/qss.qss", ":/qss/Static/qss/"); }
    ~AppSheets() { qApp->setStyleSheet(QString()); }
    AppSheets(const AppSheets&) = delete;
    AppSheets& operator=(const AppSheets&) = delete;
};

// Pixels whose every channel is within 24 of the colour's.
inline int PixelsNear(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) <= 24 && std::abs(qGreen(p) - qGreen(colour)) <= 24 &&
                std::abs(qBlue(p) - qBlue(colour)) <= 24)
                ++n;
        }
    return n;
}

// What `widget` shows in `shot`, a grab of `window` (which holds it).
inline QImage ShownBy(const QImage& shot, const QWidget* window, const QWidget* widget) {
    return shot.copy(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
}

// A title button drawn by its picture: the picture's grey strokes on the
// title bar's dark grey, and nothing lighter (a plain button's face).
inline void ExpectDrawnByItsPicture(const QImage& button, const std::string& name) {
    EXPECT_GT(PixelsNear(button, qRgb(0x92, 0x97, 0xA5)), 4) << name << " shows no picture";
    EXPECT_EQ(0, PixelsNear(button, qRgb(0xEF, 0xEF, 0xEF))) << name << " is a plain button";
}

}  // namespace windowlook
