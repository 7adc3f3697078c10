// The icon font helper: loads the embedded icon font once and writes single
// glyphs of it, at a chosen point size, onto buttons and labels.
#pragma once

#include <QChar>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPixmap>

class QAbstractButton;
class QLabel;
class QToolButton;

class IconHelper : public QObject {
    Q_OBJECT
public:
    // Resource path of the icon font.
    static const char* const kFontPath;

    // The process-wide helper, created on first use with the application
    // object as parent. Safe from any thread.
    static IconHelper* instance();

    // Sets the icon font's point size, gives the widget the font and makes
    // the single glyph its text. GUI thread only.
    void setIcon(QAbstractButton* button, QChar glyph, int size);
    void setIcon(QLabel* label, QChar glyph, int size);

    // One glyph drawn centred and antialiased in a colour on a transparent
    // pixmap of the given size.
    QPixmap getPixmap(const QString& color, QChar glyph, int pointSize, int width, int height);
    // The normal or hover pixmap of a listed tool button (empty when unlisted).
    QPixmap getPixmap(QToolButton* button, bool normal) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit IconHelper(QObject* parent);

    QFont m_iconFont;
    QList<QToolButton*> m_buttons;
    QList<QPixmap> m_pixNormal;
    QList<QPixmap> m_pixHover;
};
