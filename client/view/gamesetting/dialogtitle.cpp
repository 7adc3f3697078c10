#include "view/gamesetting/dialogtitle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSpacerItem>

namespace dialogtitle {

QPushButton* Fill(QHBoxLayout* row, QWidget* owner, QLabel* label, const QString& closeName) {
    label->setMinimumWidth(100);
    row->addWidget(label);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* close = new QPushButton(owner);
    close->setObjectName(closeName);
    close->setFixedSize(17, 17);
    row->addWidget(close);
    return close;
}

namespace {

const QColor kHintGrey(0x92, 0x97, 0xA5);

// Gives the field its placeholder colour whenever its palette is set anew:
// the style sheet sets the whole palette from its text colour when it
// polishes the field (at every show), so the colour is put back after it.
class PlaceholderColour : public QObject {
public:
    explicit PlaceholderColour(QLineEdit* edit) : QObject(edit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Polish || type == QEvent::PaletteChange || type == QEvent::StyleChange)
            Apply(static_cast<QLineEdit*>(watched));
        return QObject::eventFilter(watched, event);
    }

public:
    static void Apply(QLineEdit* edit) {
        QPalette palette = edit->palette();
        if (palette.color(QPalette::PlaceholderText) == kHintGrey) return;
        palette.setColor(QPalette::PlaceholderText, kHintGrey);
        edit->setPalette(palette);
    }
};

}  // namespace

void DimPlaceholder(QLineEdit* edit) {
    edit->installEventFilter(new PlaceholderColour(edit));
    PlaceholderColour::Apply(edit);
}

}  // namespace dialogtitle
