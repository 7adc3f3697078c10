// The rename and sale dialogs of the cloud saves offscreen: what they emit,
// what they refuse (the sale's checks as a table) and how they end.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "ModalAnswer.h"
#include "Utf8Text.h"
#include "other/gamemessage.h"
#include "view/gamesetting/gamesettingarchivesale.h"
#include "view/gamesetting/gamesettingrename.h"

using gamesettingtest::AnswerModal;

namespace {

// Members are built in declaration order, so the owner has to come before the dialog and the
// dialog before the spy attached to it. Destruction runs backwards: the spy goes first, then the
// owner that was handed to the dialog as its parent, which is why the dialog is held as a plain
// pointer.
struct Rename {
    Rename() : owner(new QWidget), dlg(new GameSettingRename(owner.get())), spy(dlg, &GameSettingRename::signRename) {
        // The first text fills the title field. The second has no field on the form and comes back
        // as the signal's second argument.
        dlg->setData(QString::fromUtf8("旧标题"), QStringLiteral("v-7"));
    }
    std::unique_ptr<QWidget> owner;
    GameSettingRename* dlg;
    QSignalSpy spy;
};

// Opens the sale dialog on a complete record with a spy on its listing signal. The declaration
// order matters here for the same reason as in Rename.
struct Sale {
    Sale()
        : owner(new QWidget),
          dlg(new GameSettingArchiveSale(owner.get())),
          spy(dlg, &GameSettingArchiveSale::signArchiveSale) {
        // Name and description stay unset because the user types them. The price of 10 matches the
        // first fixed button, so the dialog opens on a price that can be listed.
        T_ArchiveSaleInfo info;
        info.version = "v-9";
        info.file_size = "2048";
        info.file_time = "1700000001";
        info.price = "10";
        info.game_key = "cloud-demo";
        dlg->setInfo(info);
    }
    // Reads the record out of the first emission. The index must exist, so a test asserts that the
    // count is 1 before calling this.
    T_ArchiveSaleInfo sent() const { return spy.at(0).at(0).value<T_ArchiveSaleInfo>(); }
    std::unique_ptr<QWidget> owner;
    GameSettingArchiveSale* dlg;
    QSignalSpy spy;
};

using gamesettingtest::U;

}  // namespace

TEST(GameSettingRenameDialog, FormAndTheNameAsTypedWithTheKeptVersion) {
    Rename r;
    EXPECT_EQ(QSize(372, 200), r.dlg->size());
    EXPECT_TRUE(r.dlg->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(r.dlg->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(U("请输入标题"), r.dlg->titleEdit()->placeholderText());
    EXPECT_EQ(U("旧标题"), r.dlg->titleEdit()->text());
    // Only an empty title is refused. Three spaces are emitted as they are, so this dialog does
    // not trim, unlike the title check of the sale dialog.
    const struct {
        const char* typed;  // null: left as opened
        bool emitted;
    } cases[] = {{nullptr, true}, {"新的标题", true}, {"   ", true}, {"", false}};
    for (const auto& c : cases) {
        Rename d;
        if (c.typed) d.dlg->titleEdit()->setText(U(c.typed));
        // The dialog has to be visible before the click, otherwise the later visibility checks
        // could not tell a dialog that stayed open from one that closed.
        d.dlg->show();
        QTest::mouseClick(d.dlg->okButton(), Qt::LeftButton);
        // An assertion rather than an expectation, because the lines below index the first
        // emission.
        ASSERT_EQ(c.emitted ? 1 : 0, d.spy.count()) << (c.typed ? c.typed : "(unchanged)");
        if (!c.emitted) {
            EXPECT_TRUE(d.dlg->isVisible());  // stays open, no message
            continue;
        }
        EXPECT_EQ(c.typed ? U(c.typed) : U("旧标题"), d.spy.at(0).at(0).toString());
        EXPECT_EQ(QStringLiteral("v-7"), d.spy.at(0).at(1).toString());
        EXPECT_EQ(QDialog::Accepted, d.dlg->result());
        EXPECT_FALSE(d.dlg->isVisible());
    }
}

TEST(GameSettingRenameDialog, CloseCancelAndEscapeEmitNothingAndEndWithZero) {
    for (int way = 0; way < 3; ++way) {
        Rename r;
        // With this text the OK button would emit, so the silence checked below comes from the way
        // the dialog is closed and not from an empty title.
        r.dlg->titleEdit()->setText(U("不会发出"));
        // exec() blocks in its own event loop, so the closing action has to be queued beforehand.
        // A zero delay runs it as soon as that loop starts.
        QTimer::singleShot(0, r.dlg, [&r, way] {
            if (way == 0) QTest::mouseClick(r.dlg->closeButton(), Qt::LeftButton);
            if (way == 1) QTest::mouseClick(r.dlg->cancelButton(), Qt::LeftButton);
            if (way == 2) QTest::keyClick(r.dlg, Qt::Key_Escape);
        });
        EXPECT_EQ(0, r.dlg->exec()) << way;
        EXPECT_EQ(0, r.spy.count()) << way;
    }
}

// The check is static and takes plain texts, so the limits are tested without building a dialog.
TEST(GameSettingArchiveSaleDialog, ChecksOfTitleDescriptionAndPriceAsATable) {
    using R = GameSettingArchiveSale::Refusal;
    const QString title2 = U("标题");
    const QString desc5 = U("五个字描述");
    // The rows sit on both sides of each limit: 2 to 40 characters of title, 5 to 200 of
    // description, a price from 10 to 100000. The checks run in that order, so three empty texts
    // report the title. The title "  a  " is five characters long but counts as one after
    // trimming. A price must be bare digits: "+50" is refused although 50 lies in the range.
    const struct {
        QString name, desc, price;
        R expected;
    } cases[] = {
        {title2, desc5, "10", R::None},
        {U("一"), desc5, "10", R::Title},                        // 1 character
        {QString(40, QChar(0x5B57)), desc5, "100000", R::None},  // 40 characters
        {QString(41, QChar(0x5B57)), desc5, "10", R::Title},
        {"  a  ", desc5, "10", R::Title},  // white space does not count
        {"", "", "", R::Title},            // the title first
        {title2, U("四个字描"), "10", R::Description},
        {title2, QString(200, 'd'), "10", R::None},
        {title2, QString(201, 'd'), "10", R::Description},
        {title2, desc5, "", R::Price},
        {title2, desc5, "9", R::Price},
        {title2, desc5, "5", R::Price},
        {title2, desc5, "100001", R::Price},
        {title2, desc5, "+50", R::Price},
        {title2, desc5, "-10", R::Price},
        {title2, desc5, "12a", R::Price},
        {title2, desc5, "500", R::None},
        {QString::fromUcs4(U"\U0001F600\U0001F600"), desc5, "10", R::None},  // code points, not UTF-16 units
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, GameSettingArchiveSale::check(c.name, c.desc, c.price))
            << c.name.toStdString() << " / " << c.desc.toStdString() << " / " << c.price.toStdString();
    }
    EXPECT_EQ(U("必须输入2-40字以内的标题"), GameSettingArchiveSale::refusalText(R::Title));
    EXPECT_EQ(U("必须输入5-200字以内的描述"), GameSettingArchiveSale::refusalText(R::Description));
    EXPECT_EQ(U("必须输入10-10万个Vell钻"), GameSettingArchiveSale::refusalText(R::Price));
    EXPECT_TRUE(GameSettingArchiveSale::refusalText(R::None).isEmpty());
}

TEST(GameSettingArchiveSaleDialog, ListingAtOnceSendsTheGivenPriceWithTheFirstButtonSelected) {
    Sale s;
    EXPECT_EQ(QSize(449, 407), s.dlg->size());
    EXPECT_TRUE(s.dlg->priceButton(0)->isChecked());
    EXPECT_EQ(U("10Vell钻"), s.dlg->priceButton(0)->text());
    // Hidden state is asked for here because the dialog is not shown yet, and until then
    // isVisible() is false for every child, hidden or not.
    EXPECT_TRUE(s.dlg->amountEdit()->isHidden());
    EXPECT_TRUE(s.dlg->amountLabel()->isHidden());
    s.dlg->show();
    s.dlg->titleEdit()->setText(U("我的存档"));
    s.dlg->descEdit()->setText(U("通关前的存档"));
    // No price button is clicked, so the price sent below can only come from the selection made
    // when the record was set.
    QTest::mouseClick(s.dlg->listButton(), Qt::LeftButton);
    ASSERT_EQ(1, s.spy.count());
    const T_ArchiveSaleInfo sent = s.sent();
    EXPECT_EQ("10", sent.price);
    EXPECT_EQ(U("我的存档"), sent.name);
    EXPECT_EQ(U("通关前的存档"), sent.desc);
    // Version, size, time and game key are not on the form. They must leave the dialog exactly as
    // they were handed in.
    EXPECT_EQ("v-9", sent.version);
    EXPECT_EQ("2048", sent.file_size);
    EXPECT_EQ("1700000001", sent.file_time);
    EXPECT_EQ("cloud-demo", sent.game_key);
    EXPECT_EQ(QDialog::Accepted, s.dlg->result());
}

TEST(GameSettingArchiveSaleDialog, PriceButtonsAndTheTypedAmount) {
    Sale s;
    s.dlg->show();
    s.dlg->titleEdit()->setText(U("我的存档"));
    s.dlg->descEdit()->setText(U("通关前的存档"));
    // "其他金额" shows the amount row; 500 typed; "30Vell钻" hides it again.
    QTest::mouseClick(s.dlg->priceButton(4), Qt::LeftButton);
    EXPECT_TRUE(s.dlg->amountEdit()->isVisible());
    EXPECT_TRUE(s.dlg->amountLabel()->isVisible());
    QTest::keyClicks(s.dlg->amountEdit(), "500");
    QTest::mouseClick(s.dlg->priceButton(1), Qt::LeftButton);
    EXPECT_FALSE(s.dlg->amountEdit()->isVisible());
    // info() reads the current selection without listing. The 500 still in the hidden field must
    // not win over the fixed button.
    EXPECT_EQ("30", s.dlg->info().price);
    QTest::mouseClick(s.dlg->priceButton(4), Qt::LeftButton);
    EXPECT_EQ("500", s.dlg->amountEdit()->text());  // kept while hidden
    QTest::mouseClick(s.dlg->listButton(), Qt::LeftButton);
    ASSERT_EQ(1, s.spy.count());
    EXPECT_EQ("500", s.sent().price);

    // Each fixed button's price.
    const char* const prices[] = {"10", "30", "50", "100"};
    // The id is both the button's number in the group and the index into the prices; number 4 is
    // the free amount and has no fixed price. A new dialog for each id keeps an earlier selection
    // from influencing the result.
    for (int id = 0; id < 4; ++id) {
        Sale t;
        t.dlg->show();
        QTest::mouseClick(t.dlg->priceButton(id), Qt::LeftButton);
        EXPECT_EQ(prices[id], t.dlg->info().price);
        EXPECT_EQ(id, t.dlg->priceGroup()->checkedId());
    }
}

// The validator refuses letters, a minus sign and numbers with more digits
// than 100000; what it lets through below 10 or just above 100000 the
// listing's check refuses.
TEST(GameSettingArchiveSaleDialog, TheAmountFieldRefusesWhatCannotBeAPrice) {
    Sale s;
    s.dlg->show();
    QTest::mouseClick(s.dlg->priceButton(4), Qt::LeftButton);
    // Keys arrive one at a time and each is taken or dropped on its own. Of "1000000" the seventh
    // digit is dropped and 100000 stays; of "-3" the sign is dropped and the 3 is still accepted.
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {{"5", "5"}, {"100000", "100000"}, {"1000000", "100000"}, {"-3", "3"}, {"abc", ""}, {"12x", "12"}};
    for (const auto& c : cases) {
        // Typing adds to what the field holds, so the previous row's text has to go first.
        s.dlg->amountEdit()->clear();
        QTest::keyClicks(s.dlg->amountEdit(), c.typed);
        EXPECT_EQ(QString::fromLatin1(c.kept), s.dlg->amountEdit()->text()) << c.typed;
    }
}

TEST(GameSettingArchiveSaleDialog, ARefusalShowsItsMessageAndKeepsTheDialogAsItWas) {
    // An amount of "" differs from null: it selects the free amount and types nothing, so the
    // price is empty, while null keeps the valid opening price of 10. Each row is valid up to the
    // field whose message it expects.
    const struct {
        const char* title;
        const char* desc;
        const char* amount;  // null: fixed price
        const char* message;
    } cases[] = {
        {"", "", nullptr, "必须输入2-40字以内的标题"},
        {"标题", "", nullptr, "必须输入5-200字以内的描述"},
        {"标题", "太短", nullptr, "必须输入5-200字以内的描述"},
        {"标题", "五个字描述", "", "必须输入10-10万个Vell钻"},
        {"标题", "五个字描述", "5", "必须输入10-10万个Vell钻"},
        {"标题", "五个字描述", "100001", "必须输入10-10万个Vell钻"},  // the validator lets it through
    };
    for (const auto& c : cases) {
        Sale s;
        s.dlg->show();
        s.dlg->titleEdit()->setText(U(c.title));
        s.dlg->descEdit()->setText(U(c.desc));
        if (c.amount) {
            QTest::mouseClick(s.dlg->priceButton(4), Qt::LeftButton);
            QTest::keyClicks(s.dlg->amountEdit(), c.amount);
        }
        // Records that the answering function ran. Without it a listing that shows no message
        // could not be told from one whose message was answered.
        auto seen = std::make_shared<bool>(false);
        QString title, content;
        // Starts as true so that the check below fails if the function never ran.
        bool cancelShown = true;
        // Set up before the click, because a modal message holds up the click until it is
        // answered. The texts are copied out inside, while the message still exists.
        AnswerModal<GameMessage>(
            [&](GameMessage* m) {
                title = m->titleLabel()->text();
                content = m->contentLabel()->text();
                cancelShown = m->cancelButton()->isVisibleTo(m);
                QTest::mouseClick(m->okButton(), Qt::LeftButton);
            },
            seen);
        QTest::mouseClick(s.dlg->listButton(), Qt::LeftButton);
        EXPECT_TRUE(*seen) << c.message;
        EXPECT_EQ(U("提示"), title);
        EXPECT_EQ(U(c.message), content);
        EXPECT_FALSE(cancelShown);
        EXPECT_EQ(0, s.spy.count());
        EXPECT_TRUE(s.dlg->isVisible());
        EXPECT_EQ(U(c.title), s.dlg->titleEdit()->text());
        EXPECT_EQ(U(c.desc), s.dlg->descEdit()->text());
        // The answered message must not stay behind as a child, or each refusal would add another
        // one to the dialog.
        EXPECT_TRUE(s.dlg->findChildren<GameMessage*>().isEmpty());
    }
}

TEST(GameSettingArchiveSaleDialog, CloseAndCancelEmitNothing) {
    for (int way = 0; way < 2; ++way) {
        Sale s;
        // Title, description and the opening price are all valid, so listing would succeed and the
        // missing signal is due to the close or cancel button.
        s.dlg->titleEdit()->setText(U("我的存档"));
        s.dlg->descEdit()->setText(U("通关前的存档"));
        QTimer::singleShot(0, s.dlg, [&s, way] {
            QTest::mouseClick(way == 0 ? s.dlg->closeButton() : s.dlg->cancelButton(), Qt::LeftButton);
        });
        EXPECT_EQ(0, s.dlg->exec());
        EXPECT_EQ(0, s.spy.count());
    }
}
