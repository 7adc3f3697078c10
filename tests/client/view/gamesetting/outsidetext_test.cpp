// Texts from outside (back end, page, game machine, package, file) through
// every view that shows them, offscreen: each hostile text of one table is
// shown as it stands, never as markup, and nothing it names is read from
// disk (an inotify watch on the folder of the named picture, and a writer
// that notices a reader opening the named FIFO).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "other/appmessagebox.h"
#include "other/floatinglabel.h"
#include "other/gamemessage.h"
#include "other/messagepopup.h"
#include "other/newstip.h"
#include "other/outsidetext.h"
#include "other/updateinfo.h"
#include "view/gameframe/gamestatus.h"
#include "view/gamesetting/gamesettingarchiveitem.h"
#include "view/gamewidget/gamebase/gameform.h"
#include "view/updatewidget/updatewidget.h"

namespace {

// A folder with a picture and a FIFO. Any open of either is seen: the
// picture's through inotify, the FIFO's by a writer that keeps trying a
// non-blocking open (which succeeds only while a reader has it open) and
// then closes at once, so a reader that blocked there gets its end of file.
class Bait {
public:
    Bait() {
        picture = dir.filePath("photo.png");
        fifo = dir.filePath("fifo");
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(picture));
        EXPECT_EQ(0, mkfifo(QFile::encodeName(fifo).constData(), 0600));
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_inotify, 0);
        EXPECT_GE(inotify_add_watch(m_inotify, QFile::encodeName(dir.path()).constData(), IN_OPEN | IN_ACCESS), 0);
        m_writer = std::thread([this] {
            const QByteArray path = QFile::encodeName(fifo);
            while (!m_stop) {
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_fifoOpened = true;
                    ::close(fd);
                }
                std::this_thread::yield();
            }
        });
    }
    ~Bait() {
        m_stop = true;
        m_writer.join();
        if (m_inotify >= 0) ::close(m_inotify);
    }
    // Whether anything opened the picture or the FIFO since the last call.
    bool touched() {
        bool seen = m_fifoOpened.exchange(false);
        char buffer[4096];
        while (::read(m_inotify, buffer, sizeof buffer) > 0) seen = true;
        return seen;
    }

    QTemporaryDir dir;
    QString picture;
    QString fifo;

private:
    int m_inotify = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_fifoOpened{false};
    std::thread m_writer;
};

QStringList HostileTexts(const Bait& bait) {
    return {
        QStringLiteral("<b>x</b>"),
        QStringLiteral("<img src=\"%1\">").arg(bait.picture),
        QStringLiteral("<img src=\"file://%1\">").arg(bait.picture),
        QStringLiteral("<img src=\"%1\">").arg(bait.fifo),
        QStringLiteral("<img src=\"/dev/zero\">"),
        QString(4000, QChar('W')),
        QStringLiteral("a\x01\x07\tb\r\nc\nd\x1b[31m"),
    };
}

// Lays out and paints a widget as the screen would, which is when a rich
// text loads what it names.
void Render(QWidget* w) {
    w->show();
    w->adjustSize();
    (void)w->grab();
    QApplication::processEvents();
}

// What a label shows: the very text, not its markup's reading (a label
// whose window must stay within the screen shows it cut and with break
// chances, as OutsideTextShown gives it).
void ExpectShownAsIs(QLabel* label, const QString& text) {
    ASSERT_NE(nullptr, label);
    if (label->text() != OutsideTextShown(text)) {
        EXPECT_EQ(text, label->text());
    }
    EXPECT_TRUE(label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(text))
        << label->objectName().toStdString() << " reads outside text as markup";
}

struct View {
    const char* name;
    // Shows the text in a fresh view and returns the label that shows it;
    // the view is deleted with `owner`.
    std::function<QLabel*(QWidget* owner, const QString& text)> show;
};

std::vector<View> Views() {
    return {
        {"cloud-save group title",
         [](QWidget* owner, const QString& text) {
             auto* row = new GameSettingArchiveItem(owner);
             T_ArchiveMainItemData data;
             data.type = 0;
             data.name = text;
             row->setMainData(data);
             Render(row);
             return row->titleLabel();
         }},
        {"cloud-save date",
         [](QWidget* owner, const QString& text) {
             auto* row = new GameSettingArchiveItem(owner);
             T_ArchiveChildItemData data;
             data.date = text;
             row->setChildData(data, false, false);
             Render(row);
             return row->dateLabel();
         }},
        {"news tip",
         [](QWidget* owner, const QString& text) {
             owner->resize(800, 600);
             owner->show();
             NewsTip::showTip(owner, text, QColor(20, 142, 53, 255), 2, 4, 3000, 500);
             NewsTip* tip = owner->findChildren<NewsTip*>().value(0);
             if (!tip) return static_cast<QLabel*>(nullptr);
             Render(tip);
             return tip->textLabel();
         }},
        {"message box",
         [](QWidget* owner, const QString& text) {
             auto* box = new AppMessageBox(owner);
             box->setMessage(text, 0);
             Render(box);
             return box->findChild<QLabel*>("labInfo");
         }},
        {"game message title",
         [](QWidget* owner, const QString& text) {
             auto* message = new GameMessage(owner);
             message->setTitle(text);
             Render(message);
             return message->titleLabel();
         }},
        {"game message content",
         [](QWidget* owner, const QString& text) {
             auto* message = new GameMessage(owner);
             message->setContent(text);
             Render(message);
             return message->contentLabel();
         }},
        {"status bar advertisement",
         [](QWidget* owner, const QString& text) {
             auto* bar = new GameStatus(owner);
             bar->slotsAdertisingInfo({QStringLiteral("5"), text});
             bar->slotsRotate();  // the rotation's first step, without its wait
             Render(bar);
             return bar->infoText();
         }},
        {"updater version",
         [](QWidget* owner, const QString& text) {
             auto* dialog = new UpdateWidget(owner);
             T_UPDATE update;
             update.version_name = text.toStdString();
             dialog->setUpdateInfo(update, true);
             Render(dialog);
             return dialog->findChild<QLabel*>("labUPVersion");
         }},
        {"game window progress text",
         [](QWidget* owner, const QString& text) {
             auto* box = new QWidget(owner);
             auto* column = new QVBoxLayout(box);
             QLabel* label = nullptr;
             QProgressBar* bar = nullptr;
             GameForm::progress(box, column, "labProcessInfo", "progressBar", label, bar);
             label->setText(text);
             Render(box);
             return label;
         }},
        {"game window floating info",
         [](QWidget* owner, const QString& text) {
             auto* label = new FloatingLabel(owner);
             label->setText(text);
             Render(label);
             return static_cast<QLabel*>(label);
         }},
    };
}

class OutsideText : public testing::Test {
protected:
    void TearDown() override {
        QToolTip::hideText();
        QApplication::processEvents();
    }
};

}  // namespace

TEST_F(OutsideText, EveryViewShowsHostileTextsAsTheyStand) {
    Bait bait;
    ASSERT_TRUE(bait.dir.isValid());
    ASSERT_FALSE(bait.touched());
    for (const View& view : Views()) {
        for (const QString& text : HostileTexts(bait)) {
            SCOPED_TRACE(testing::Message() << view.name << ": " << text.left(60).toStdString());
            QWidget owner;
            QLabel* label = view.show(&owner, text);
            ExpectShownAsIs(label, text);
            EXPECT_FALSE(bait.touched()) << "a file named by the text was opened";
        }
    }
}

// The message popup shows an elided line and the whole text as its tool
// tip: the tip, too, shows the text as it stands and loads nothing.
TEST_F(OutsideText, MessagePopupToolTipShowsHostileTextsAsTheyStand) {
    Bait bait;
    ASSERT_TRUE(bait.dir.isValid());
    for (const QString& text : HostileTexts(bait)) {
        SCOPED_TRACE(text.left(60).toStdString());
        MessagePopup popup(1, "k");
        popup.setText(text);
        Render(&popup);
        QLineEdit* line = popup.form()->textEditContent;
        QToolTip::showText(line->mapToGlobal(QPoint(1, 1)), line->toolTip(), line);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel")) (void)w->grab();
        }
        QApplication::processEvents();
        EXPECT_FALSE(bait.touched()) << "a file named by the text was opened";
        // The tip reads back as the very text.
        QTextDocument shown;
        if (Qt::mightBeRichText(line->toolTip())) {
            EXPECT_FALSE(line->toolTip().contains("<img"));
            shown.setHtml(line->toolTip());
        } else {
            shown.setPlainText(line->toolTip());
        }
        QString plain = text;
        plain.replace("\r\n", "\n").replace('\r', '\n');
        EXPECT_EQ(plain.simplified(), shown.toPlainText().simplified());
        QToolTip::hideText();
    }
}

// The dialogs that show outside text stay within the screen whatever the
// text: a word of 4,000 characters, a long sentence, many lines.
TEST_F(OutsideText, DialogsWithOutsideTextStayWithinTheScreen) {
    Bait bait;
    QStringList texts = HostileTexts(bait);
    texts << QString::fromUtf8("服务器返回了一条很长的说明 ").repeated(60) << QStringLiteral("line\n").repeated(60);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const View& view : Views()) {
        const std::string name = view.name;
        if (name != "message box" && name != "game message title" && name != "game message content") continue;
        for (const QString& text : texts) {
            SCOPED_TRACE(testing::Message() << view.name << ": " << text.left(30).toStdString());
            QWidget owner;
            QLabel* label = view.show(&owner, text);
            ASSERT_NE(nullptr, label);
            QWidget* dialog = label->window();
            ASSERT_TRUE(dialog->isWindow());
            EXPECT_LE(dialog->frameGeometry().width(), screen.width());
            EXPECT_LE(dialog->frameGeometry().height(), screen.height());
        }
    }
}

// A tip with outside text stays inside the window that shows it.
TEST_F(OutsideText, TipsWithOutsideTextStayInsideTheirWindow) {
    Bait bait;
    QStringList texts = HostileTexts(bait);
    texts << QString::fromUtf8("服务器返回了一条很长的说明 ").repeated(60) << QStringLiteral("line\n").repeated(60);
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(30).toStdString());
        QWidget owner;
        owner.resize(800, 600);
        owner.show();
        NewsTip::showTip(&owner, text, QColor(20, 142, 53, 255), 2, 4, 3000, 500);
        NewsTip* tip = owner.findChildren<NewsTip*>().value(0);
        ASSERT_NE(nullptr, tip);
        QApplication::processEvents();
        EXPECT_EQ(OutsideTextShown(text), tip->text());
        EXPECT_TRUE(owner.rect().contains(tip->geometry()))
            << tip->geometry().x() << "," << tip->geometry().y() << " " << tip->width() << "x" << tip->height();
    }
}

// A game window's start page with a failure text from outside keeps a size
// that fits the screen: the window's layout takes its least size from it.
TEST_F(OutsideText, GameWindowProgressTextKeepsTheWindowWithinTheScreen) {
    Bait bait;
    QStringList texts = HostileTexts(bait);
    texts << QString::fromUtf8("服务器返回了一条很长的说明 ").repeated(60) << QStringLiteral("line\n").repeated(60);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(30).toStdString());
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        QLabel* label = nullptr;
        QProgressBar* bar = nullptr;
        GameForm::progress(&window, column, "labProcessInfo", "progressBar", label, bar);
        ShowOutsideText(label, text);
        window.show();
        QApplication::processEvents();
        EXPECT_EQ(OutsideTextShown(text), label->text());
        EXPECT_LE(window.minimumSizeHint().width(), screen.width());
        EXPECT_LE(window.minimumSizeHint().height(), screen.height());
        EXPECT_LE(window.width(), screen.width());
        EXPECT_LE(window.height(), screen.height());
    }
}
