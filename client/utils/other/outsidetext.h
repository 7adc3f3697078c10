// How a text that comes from outside (the back end's "msg", a page, the game
// machine) is shown in a label: as plain text, never as markup; wrapped,
// even inside a word that is too long for a line; and cut to a size that
// keeps its window within any screen. A back-end message of thousands of
// characters would otherwise widen its window far past the screen, title
// bar and close button included.
//
// GUI thread for ShowOutsideText; OutsideTextShown is a pure function.
#pragma once

#include <QString>

class QLabel;

// The text as it is shown: at most `maxChars` characters and `maxLines`
// lines, a cut keeping the text's beginning and its end (where a failure's
// code is) with "…" between; control characters other than the line break,
// and the embeddings, overrides and isolates of the writing direction, as
// spaces; and a zero-width space after every `runLength` characters of a
// run that offers no place to break a line.
QString OutsideTextShown(const QString& text, int maxChars = 400, int maxLines = 8, int runLength = 24);

// Puts the text into the label as plain text that wraps (see above).
void ShowOutsideText(QLabel* label, const QString& text);
