/*
 * Measures colours and rectangles for the gallery's checks. SampleText counts the colours in a
 * rectangle and scores each one against the most frequent through ContrastRatio; LooksEmpty only
 * sets a lower limit on that score. The pixel checks first clip their rectangle to the image, so
 * that no pixel outside it is read. OutsideOf and NotCentredOn work on rectangles alone and answer
 * with text, where an empty string means no fault.
 */
#include "PictureChecks.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace gallery {

namespace {

double Channel(int v) {
    const double c = v / 255.0;
    // Undoes the sRGB encoding, which is linear near black: 10 / 255 = 0.0392 still takes the
    // division, 11 / 255 = 0.0431 the power.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
    return 0.2126 * Channel(c.red()) + 0.7152 * Channel(c.green()) + 0.0722 * Channel(c.blue());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // Larger over smaller makes the order of the arguments irrelevant, and 0.05 keeps black from
    // dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsBlank(const QImage& image, const QRect& rect) {
    const QRect r = rect & image.rect();
    if (r.isEmpty()) return true;
    // The mask drops alpha, so pixels that differ only in transparency count as one colour.
    const QRgb first = image.pixel(r.topLeft()) & 0xFFFFFF;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) != first) return false;
        }
    }
    return true;
}

QRect InsideEdge(const QRect& button) {
    const int dx = std::max(3, button.width() / 5);
    const int dy = std::max(3, button.height() / 5);
    const QRect inside = button.adjusted(dx, dy, -dx, -dy);
    // A 100x30 button loses 20 and 6 px a side and leaves 60x18. A 10x4 one would lose 3 px a side
    // and have no height left, so its centre pixel stands for it.
    if (inside.isEmpty()) return QRect(button.center(), QSize(1, 1));
    return inside;
}

bool LooksEmpty(const QImage& image, const QRect& rect) {
    return SampleText(image, rect).ratio < kMinMarkContrast;
}

TextSample SampleText(const QImage& image, const QRect& rect) {
    TextSample s;
    const QRect r = rect & image.rect();
    if (r.isEmpty()) return s;
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) & 0xFFFFFF];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        // On a tie the colour the hash lists first stays, and that order is not fixed.
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    s.background = QColor(background);
    s.ink = s.background;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        const double ratio = ContrastRatio(s.background, QColor(it.key()));
        if (ratio > s.ratio) {
            s.ratio = ratio;
            s.ink = QColor(it.key());
        }
    }
    return s;
}

bool CornersBlack(const QImage& image, const QRect& rect) {
    const QRect r = rect & image.rect();
    if (r.isEmpty()) return false;
    const auto black = [&](const QPoint& p) { return (image.pixel(p) & 0xFFFFFFu) == 0; };
    const QPoint corners[] = {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()};
    const QPoint outward[] = {{-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
    for (int i = 0; i < 4; ++i) {
        if (!black(corners[i])) return false;
        // Black beside the window as well: the corner may show what lies
        // below it (a dark game picture), which tells nothing.
        const QPoint beside = corners[i] + outward[i];
        if (image.rect().contains(beside) && black(beside)) return false;
    }
    return true;
}

namespace {

QString Rect(const QRect& r) { return QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()); }

}  // namespace

QString OutsideOf(const QRect& frame, const QRect& area) {
    if (area.contains(frame)) return QString();
    return QString("frame %1 leaves the screen's area %2").arg(Rect(frame), Rect(area));
}

QString NotCentredOn(const QRect& frame, const QRect& reference, const QRect& area, int tolerance) {
    // Twice the centres: no rounding.
    const int dx = (frame.left() * 2 + frame.width()) - (reference.left() * 2 + reference.width());
    const int dy = (frame.top() * 2 + frame.height()) - (reference.top() * 2 + reference.height());
    // The offsets are doubled, so the limit is too: a tolerance of 2 px allows 4 here.
    if (std::abs(dx) <= 2 * tolerance && std::abs(dy) <= 2 * tolerance) return QString();
    QRect centred(QPoint(0, 0), frame.size());
    centred.moveCenter(reference.center());
    // The ideal position itself would leave the area, so the window could not be centred and only
    // has to lie inside.
    if (!area.contains(centred)) return OutsideOf(frame, area);
    return QString("frame %1 is off the centre of %2 by (%3, %4)")
        .arg(Rect(frame), Rect(reference))
        .arg(dx / 2.0)
        .arg(dy / 2.0);
}

}  // namespace gallery
