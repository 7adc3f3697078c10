// The entry fields of the in-game dialogs under the program's style sheets:
// an empty field's hint is drawn dimmer than a typed text, so that a player
// never takes the hint for a title already filled in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>

#include "other/appstart.h"
#include "view/gamesetting/gamesettingarchivesale.h"
#include "view/gamesetting/gamesettingrename.h"

namespace {

// Pixels of the field drawn near white: a white text's strokes (the field's
// face, border and a grey hint are all darker).
int WhitePixels(QLineEdit* edit) {
    const QImage image = edit->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 220) ++count;
        }
    }
    return count;
}

}  // namespace

TEST(Placeholders, DrawnDimmerThanATypedText) {
    LoadStyleSheets(":/qss/Static/qss/qss.qss", ":/qss/Static/qss/");
    struct Case {
        const char* field;
        std::function<QDialog*()> make;
    } cases[] = {
        {"lineEditGSNBiaoti", [] { return new GameSettingRename(nullptr); }},
        {"lineEditGSASBiaoti", [] { return new GameSettingArchiveSale(nullptr); }},
        {"lineEditGSASJiage", [] { return new GameSettingArchiveSale(nullptr); }},
        {"lineEditGSASJine", [] { return new GameSettingArchiveSale(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        std::unique_ptr<QDialog> dialog(c.make());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(c.field));
        ASSERT_NE(nullptr, edit);
        ASSERT_FALSE(edit->placeholderText().isEmpty());
        edit->clearFocus();  // no text cursor in the pictures
        edit->clear();
        const int hint = WhitePixels(edit);
        edit->setText(edit->placeholderText());
        const int typed = WhitePixels(edit);
        EXPECT_GT(typed, 20) << "a typed text is white";
        EXPECT_LT(hint * 4, typed) << "the hint is drawn as white as a typed text";
    }
    qApp->setStyleSheet(QString());
}
