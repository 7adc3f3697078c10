// What a player can read in a picture of the screen: the checks that the
// gallery's pictures go through. Pure functions over an image and
// rectangles in the image's own coordinates (no widgets, no I/O).
//
// Threads: any; nothing is shared. The results own their data.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

namespace gallery {

// The contrast ratio of two colours as the web's accessibility rules define
// it: (L1 + 0.05) / (L2 + 0.05) over their relative luminances, 1 .. 21.
double ContrastRatio(const QColor& a, const QColor& b);

// The least contrast a text may have against its background (the accessibility
// rules' figure for large text and for the parts of a control).
constexpr double kMinTextContrast = 3.0;

// True when every pixel of `rect` (clipped to the image) has one colour, or
// the rectangle holds no pixel at all: a button drawn as a plain patch.
bool IsBlank(const QImage& image, const QRect& rect);

// True when nothing in `rect` stands out from its most frequent colour: no
// pixel reaches a contrast of kMinMarkContrast to it (a shade or a gradient
// of the button's face is not a mark a player can see).
constexpr double kMinMarkContrast = 1.25;
bool LooksEmpty(const QImage& image, const QRect& rect);

// The part of a button's rectangle inside its edge: a fifth of the width and
// of the height (at least 3 px) off each side, where a border, a frame or a
// rounded corner never reaches but a text or a picture always does.
QRect InsideEdge(const QRect& button);

// A text's colours sampled from its rectangle: the background is the most
// frequent colour, the ink the pixel of highest contrast to it; `ratio` is 1
// when nothing but the background is drawn.
struct TextSample {
    QColor background;
    QColor ink;
    double ratio = 1.0;
};
TextSample SampleText(const QImage& image, const QRect& rect);

// True when all four corner pixels of `rect` (clipped to the image) are
// opaque black: the transparent corners of a window drawn on a transparent
// background, as an X server without a compositing manager shows them. A
// corner with black beside it too (outside the rectangle, in the image) may
// be showing a black picture below it: such a rectangle is not. A rectangle
// with no pixel in the image is not.
bool CornersBlack(const QImage& image, const QRect& rect);

// Placement of a window's frame (screen coordinates).
// Empty when `frame` lies inside `area`, otherwise what sticks out.
QString OutsideOf(const QRect& frame, const QRect& area);
// Empty when `frame` is centred on `reference` within `tolerance` pixels,
// otherwise by how much it is not. A frame that could not be centred without
// leaving `area` is only asked to lie inside it.
QString NotCentredOn(const QRect& frame, const QRect& reference, const QRect& area, int tolerance = 2);

}  // namespace gallery
