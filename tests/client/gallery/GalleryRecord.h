// The gallery's record of one run: for each view its picture and what was
// on the screen when it was taken (the windows with their frames and
// placement rule, the visible buttons, the labels with text), written by
// the gallery program as "views.json" beside the pictures and read by the
// checks. Rectangles are in screen coordinates; a view's picture starts at
// its `origin`.
//
// Threads: any; plain values. Read and Write do file I/O only.
#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

namespace gallery {

struct WindowEntry {
    QString name;       // class and object name
    QRect frame;        // the frame as the window manager placed it
    QRect area;         // the available area of the screen it is on
    QString placement;  // "parent": centred on `reference`; "screen": centred on `area`; "": anywhere inside
    QRect reference;    // the parent window's frame for "parent"
    bool translucent = false;  // drawn on a transparent background (its corners show what lies below)
};

struct WidgetEntry {
    QString name;  // class and object name
    QString text;  // a label's text
    QRect rect;    // the part a player sees
};

struct ViewEntry {
    QString name;   // file name stem, e.g. "cloud-toolbar-unfolded"
    QString title;  // what the index page shows
    QString file;   // the picture, relative to the record's folder
    QPoint origin;  // the picture's top-left corner on the screen
    QList<WindowEntry> windows;
    QList<WidgetEntry> buttons;
    QList<WidgetEntry> labels;
    QStringList errors;  // what went wrong while the view was opened
};

struct GalleryRecord {
    QList<ViewEntry> views;
    QStringList warnings;  // Qt's warnings during the run
};

bool WriteRecord(const QString& path, const GalleryRecord& record);
bool ReadRecord(const QString& path, GalleryRecord* record, QString* error);

// What a player would find wrong in one view's picture: one line per fault,
// each starting with "<view> <check> <widget>" (checks: "blank", "contrast",
// "outside", "off-centre", "opaque", "error").
QStringList Problems(const ViewEntry& view, const QImage& picture);

}  // namespace gallery
