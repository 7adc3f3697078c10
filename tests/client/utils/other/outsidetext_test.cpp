// How texts from outside are shown in a label: plain, wrapped inside words
// too long for a line, cut to a size that fits any screen.
#include <gtest/gtest.h>

#include <QLabel>
#include <QString>

#include "other/outsidetext.h"

namespace {

const QChar kZwsp(0x200B);
const QString kEllipsis(QChar(0x2026));

QString WithoutBreaks(QString text) { return text.remove(kZwsp); }

}  // namespace

TEST(OutsideText, ShownTexts) {
    // One letter (no place to break around it), two UTF-16 units.
    const QString letter = QString::fromUtf8("\xF0\x9D\x90\x80");
    struct Case {
        const char* name;
        QString text;
        int maxChars, maxLines, runLength;
        QString shown;
    } cases[] = {
        {"short text as it is", QString::fromUtf8("启动游戏失败，余额不足[3001]"), 400, 8, 24,
         QString::fromUtf8("启动游戏失败，余额不足[3001]")},
        {"markup stays text", "<b>x</b>", 400, 8, 24, "<b>x</b>"},
        {"a run of 10 at 4", "abcdefghij", 400, 8, 4,
         QString("abcd") + kZwsp + "efgh" + kZwsp + "ij"},
        {"words break at their spaces", "abcd efgh", 400, 8, 4, "abcd efgh"},
        {"a run exactly as long", "abcd", 400, 8, 4, "abcd"},
        {"a pair never split", QString("abc") + letter + "de", 400, 8, 3,
         QString("abc") + kZwsp + letter + "de"},
        {"cut in the middle, its end kept", "abcdefghij[500]", 12, 8, 24, QString("abcdefghi") + kEllipsis + "00]"},
        {"a pair never cut in half", QString("abcdefgh") + letter + "ijk", 12, 8, 24,
         QString("abcdefgh") + kEllipsis + "ijk"},
        {"cut at the line limit, the last line kept", "a\nb\nc\nd", 400, 3, 24,
         QString("a\nb\n") + kEllipsis + "d"},
        {"CR LF is one break", "a\r\nb", 400, 8, 24, "a\nb"},
        {"control characters become spaces", QString("a") + QChar(0x07) + "b\tc" + QChar(0x1B), 400, 8, 24,
         "a b c "},
        // An override or isolate of the writing direction would reorder
        // what follows it: "[1003]" after U+202E shows as "[3001]".
        {"direction overrides and isolates become spaces",
         QString("a") + QChar(0x202E) + "[1003]" + QChar(0x202A) + "b" + QChar(0x202C) + QChar(0x2067) + "c" +
             QChar(0x2069),
         400, 8, 24, "a [1003] b  c "},
        {"direction marks and joiners stay", QString("a") + QChar(0x200F) + "b" + QChar(0x200D) + "c", 400, 8, 24,
         QString("a") + QChar(0x200F) + "b" + QChar(0x200D) + "c"},
        {"empty", "", 400, 8, 24, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shown, OutsideTextShown(c.text, c.maxChars, c.maxLines, c.runLength)) << c.name;
    }
}

TEST(OutsideText, LongTextsAreCutAndBreakable) {
    const QString shown = OutsideTextShown(QString(4000, QChar('x')) + "[500]");
    EXPECT_EQ(QString(368, QChar('x')) + kEllipsis + QString(27, QChar('x')) + "[500]", WithoutBreaks(shown));
    // Never more than 24 characters without a place to break.
    for (const QString& run : OutsideTextShown(QString(300, QChar('x'))).split(kZwsp)) EXPECT_LE(run.size(), 24);
    const QString lines = OutsideTextShown(QString("line\n").repeated(40));
    EXPECT_EQ(8, lines.count('\n') + 1);
}

TEST(OutsideText, TheLabelShowsPlainWrappedText) {
    QLabel label;
    ShowOutsideText(&label, "<img src=\"/etc/hostname\">");
    EXPECT_EQ(Qt::PlainText, label.textFormat());
    EXPECT_TRUE(label.wordWrap());
    EXPECT_EQ("<img src=\"/etc/hostname\">", label.text());
    ShowOutsideText(nullptr, "nothing happens");
}
