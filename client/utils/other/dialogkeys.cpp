/*
 * Strips default-button behaviour from a widget's push buttons, then gives it back to the
 * confirming one.
 */
#include "other/dialogkeys.h"

#include <QDialog>
#include <QPushButton>

namespace dialogkeys {

void NoDefaults(QWidget* root) {
    if (!root) return;
    QList<QPushButton*> buttons = root->findChildren<QPushButton*>();
    // findChildren() does not include the widget it is called on.
    if (auto* self = qobject_cast<QPushButton*>(root)) buttons << self;
    for (QPushButton* b : buttons) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
}

void Settle(QDialog* dialog, QPushButton* confirm) {
    NoDefaults(dialog);
    if (confirm) confirm->setDefault(true);
}

}  // namespace dialogkeys
