// The pictures a style sheet names: every url(:/...) of its rules must load
// from the program's resources, or the element it dresses is drawn bare.
//
// Header only; GUI thread only (QPixmap).
#pragma once

#include <gtest/gtest.h>

#include <QPixmap>
#include <QRegularExpression>
#include <QString>

namespace gamesettingtest {

// Checks that every picture `styleSheet` names loads (a failure names the
// path) and returns how many it names.
inline int CheckPicturesNamed(const QString& styleSheet) {
    QRegularExpressionMatchIterator it = QRegularExpression("url\\((:/[^)]+)\\)").globalMatch(styleSheet);
    int pictures = 0;
    while (it.hasNext()) {
        const QString path = it.next().captured(1);
        EXPECT_FALSE(QPixmap(path).isNull()) << path.toStdString();
        ++pictures;
    }
    return pictures;
}

}  // namespace gamesettingtest
