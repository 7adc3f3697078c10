#include "other/outsidetext.h"

#include <QLabel>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace {

const QChar kZeroWidthSpace(0x200B);
const QString kEllipsis = QString(QChar(0x2026));

// The first `count` UTF-16 units of `text`, never half of a surrogate pair.
QString LeftWhole(const QString& text, int count) {
    if (count >= text.size()) return text;
    if (count > 0 && text.at(count - 1).isHighSurrogate()) --count;
    return text.left(count);
}

// The last `count` UTF-16 units of `text`, never half of a surrogate pair.
QString RightWhole(const QString& text, int count) {
    if (count >= text.size()) return text;
    if (count > 0 && text.at(text.size() - count).isLowSurrogate()) --count;
    return text.right(count);
}

// A zero-width space after every `runLength` characters of a run between two
// places where a line may break.
QString Breakable(const QString& text, int runLength) {
    if (runLength <= 0 || text.size() <= runLength) return text;
    // Where the line-breaking rules let a line break (before position i).
    std::vector<bool> breakable(static_cast<size_t>(text.size()) + 1, false);
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    for (int at = lines.toNextBoundary(); at >= 0; at = lines.toNextBoundary()) breakable[static_cast<size_t>(at)] = true;
    QString out;
    out.reserve(text.size() + text.size() / runLength + 1);
    int run = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A line may break at a space, and after it.
        if (breakable[static_cast<size_t>(i)] || c.isSpace()) run = 0;
        if (run >= runLength && !c.isLowSurrogate()) {
            out += kZeroWidthSpace;
            run = 0;
        }
        out += c;
        if (!c.isHighSurrogate()) ++run;
    }
    return out;
}

}  // namespace

QString OutsideTextShown(const QString& text, int maxChars, int maxLines, int runLength) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : plain) {
        if (c != QLatin1Char('\n') && (c.category() == QChar::Other_Control || c == QLatin1Char('\r'))) c = QLatin1Char(' ');
        // An embedding, override or isolate of the writing direction would
        // show what follows it reordered (an address or a failure's code read
        // backwards): as a space. Marks and joiners only shape, and stay.
        const ushort u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) c = QLatin1Char(' ');
    }
    // A cut keeps the text's end too: a failure's code comes last.
    if (maxLines > 0) {
        QStringList lines = plain.split(QLatin1Char('\n'));
        if (lines.size() > maxLines) {
            const QString last = lines.last();
            lines = lines.mid(0, maxLines - 1);
            lines << kEllipsis + last;
            plain = lines.join(QLatin1Char('\n'));
        }
    }
    if (maxChars > 0 && plain.size() > maxChars) {
        const int tail = std::min(32, maxChars / 4);
        plain = LeftWhole(plain, maxChars - tail) + kEllipsis + RightWhole(plain, tail);
    }
    return Breakable(plain, runLength);
}

void ShowOutsideText(QLabel* label, const QString& text) {
    if (!label) return;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(OutsideTextShown(text));
}
