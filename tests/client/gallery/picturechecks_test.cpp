// The picture checks on small pictures made for them: a plain patch is a
// blank button, a text in its background's colour (or close to it) fails
// the contrast, a window off its parent's centre or off the screen is found.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "GalleryRecord.h"
#include "PictureChecks.h"

using namespace gallery;

namespace {

QImage Filled(const QColor& c, int w = 60, int h = 30) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

}  // namespace

TEST(PictureChecks, ContrastRatioFollowsTheAccessibilityFormula) {
    EXPECT_NEAR(21.0, ContrastRatio(Qt::black, Qt::white), 0.01);
    EXPECT_NEAR(1.0, ContrastRatio(QColor(48, 50, 55), QColor(48, 50, 55)), 1e-9);
    // The order of the two colours does not matter.
    EXPECT_NEAR(ContrastRatio(QColor("#777777"), Qt::white), ContrastRatio(Qt::white, QColor("#777777")), 1e-9);
    EXPECT_NEAR(4.48, ContrastRatio(QColor("#777777"), Qt::white), 0.01);
}

TEST(PictureChecks, AButtonOfOneColourIsBlank) {
    QImage image = Filled(QColor(48, 50, 55));
    EXPECT_TRUE(IsBlank(image, QRect(10, 5, 20, 20)));
    // One pixel of a picture is enough to be drawn.
    image.setPixelColor(29, 24, QColor(49, 50, 55));
    EXPECT_FALSE(IsBlank(image, QRect(10, 5, 20, 20)));
    EXPECT_TRUE(IsBlank(image, QRect(10, 5, 19, 19)));
    // Clipped to the picture; nothing left is blank.
    EXPECT_TRUE(IsBlank(image, QRect(100, 100, 5, 5)));
}

TEST(PictureChecks, TextSamplesFindBackgroundInkAndRatio) {
    struct Case {
        const char* what;
        QColor background, text;
        bool readable;
    };
    const Case cases[] = {
        {"white on the game windows' grey", QColor(48, 50, 55), Qt::white, true},
        {"black on the game windows' grey", QColor(48, 50, 55), Qt::black, false},
        {"black on dark grey", QColor(60, 60, 60), Qt::black, false},
        {"dark grey on white", Qt::white, QColor(100, 100, 100), true},
        {"light grey on white", Qt::white, QColor(200, 200, 200), false},
        {"text in its background's colour", QColor(10, 120, 200), QColor(10, 120, 200), false},
    };
    for (const auto& c : cases) {
        QImage image = Filled(c.background, 120, 30);
        QPainter p(&image);
        p.setPen(c.text);
        QFont f = p.font();
        f.setPixelSize(18);
        p.setFont(f);
        p.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8("启动游戏失败"));
        p.end();
        const TextSample s = SampleText(image, image.rect());
        EXPECT_EQ(c.background.rgb(), s.background.rgb()) << c.what;
        EXPECT_EQ(c.readable, s.ratio >= kMinTextContrast) << c.what << ": " << s.ratio;
    }
}

TEST(PictureChecks, WindowsInsideTheScreenAndCentredOnTheirParent) {
    const QRect area(0, 0, 1366, 728);
    EXPECT_TRUE(OutsideOf(QRect(0, 0, 1366, 728), area).isEmpty());
    EXPECT_FALSE(OutsideOf(QRect(10, 10, 1333, 833), area).isEmpty());  // below the screen's edge
    EXPECT_FALSE(OutsideOf(QRect(-1, 0, 100, 100), area).isEmpty());

    const QRect parent(100, 100, 800, 500);
    EXPECT_TRUE(NotCentredOn(QRect(300, 200, 400, 300), parent, area).isEmpty());
    EXPECT_TRUE(NotCentredOn(QRect(301, 199, 401, 300), parent, area).isEmpty());  // within 2 px
    // Top-left of the screen instead of over its parent.
    EXPECT_FALSE(NotCentredOn(QRect(0, 0, 400, 300), parent, area).isEmpty());
    // A dialog that cannot be centred inside the screen need only lie in it.
    const QRect nearEdge(0, 500, 400, 200);
    EXPECT_TRUE(NotCentredOn(QRect(0, 428, 500, 300), nearEdge, area).isEmpty());
    EXPECT_FALSE(NotCentredOn(QRect(0, 500, 500, 300), nearEdge, area).isEmpty());
}

TEST(PictureChecks, ProblemsNameTheViewTheCheckAndTheWidget) {
    QImage picture = Filled(QColor(48, 50, 55), 400, 200);
    QPainter p(&picture);
    p.setPen(Qt::white);
    p.drawText(QRect(10, 10, 100, 20), Qt::AlignCenter, "OK");
    p.end();
    ViewEntry view;
    view.name = "v";
    view.origin = QPoint(500, 300);
    view.buttons << WidgetEntry{"QPushButton#btnOk", "", QRect(510, 310, 100, 20)}
                 << WidgetEntry{"QPushButton#btnClose", "", QRect(850, 310, 30, 30)};
    view.labels << WidgetEntry{"QLabel#labFail", "x", QRect(520, 400, 100, 40)};
    view.windows << WindowEntry{"GameMessage", QRect(500, 300, 400, 200), QRect(0, 0, 1366, 728),
                                "parent",      QRect(0, 0, 400, 200),     false};
    // A window on a transparent background whose corners came out black,
    // and one whose corners show what lies below.
    view.windows << WindowEntry{"AppMessageBox", QRect(700, 300, 100, 50), QRect(0, 0, 1366, 728), "", QRect(), true}
                 << WindowEntry{"GameSetting", QRect(500, 300, 60, 60), QRect(0, 0, 1366, 728), "", QRect(), true};
    QPainter black(&picture);
    black.fillRect(QRect(200, 0, 100, 50), Qt::black);
    black.end();
    const QStringList problems = Problems(view, picture);
    ASSERT_EQ(4, problems.size()) << problems.join("\n").toStdString();
    EXPECT_TRUE(problems[0].startsWith("v blank QPushButton#btnClose")) << problems[0].toStdString();
    EXPECT_TRUE(problems[1].startsWith("v contrast QLabel#labFail")) << problems[1].toStdString();
    EXPECT_TRUE(problems[2].startsWith("v off-centre GameMessage")) << problems[2].toStdString();
    EXPECT_TRUE(problems[3].startsWith("v opaque AppMessageBox")) << problems[3].toStdString();
}

// The transparent corners of a window as the screen shows them: black on
// an X server without a compositing manager, what lies below otherwise.
TEST(PictureChecks, TransparentCornersDrawnBlack) {
    struct Case {
        const char* what;
        void (*draw)(QPainter&, const QRect&);
        bool black;
    } cases[] = {
        {"a dark rounded panel whose corners are black",
         [](QPainter& p, const QRect& r) {
             p.fillRect(r, Qt::black);
             p.setBrush(QColor(56, 56, 56));
             p.setPen(Qt::NoPen);
             p.drawRoundedRect(r, 16, 16);
         },
         true},
        {"a dark rounded panel over a grey window",
         [](QPainter& p, const QRect& r) {
             p.setBrush(QColor(56, 56, 56));
             p.setPen(Qt::NoPen);
             p.drawRoundedRect(r, 16, 16);
         },
         false},
        {"a rounded panel composited over a black picture",
         [](QPainter& p, const QRect& r) {
             p.fillRect(r.adjusted(-4, -4, 4, 4), Qt::black);
             p.setBrush(QColor(56, 56, 56));
             p.setPen(Qt::NoPen);
             p.drawRoundedRect(r, 16, 16);
         },
         false},
        {"one corner over the window below",
         [](QPainter& p, const QRect& r) {
             p.fillRect(r, Qt::black);
             p.fillRect(QRect(r.bottomRight(), QSize(1, 1)), QColor(48, 50, 55));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage picture = Filled(QColor(48, 50, 55), 200, 100);
        const QRect window(20, 10, 120, 60);
        QPainter p(&picture);
        c.draw(p, window);
        p.end();
        EXPECT_EQ(c.black, CornersBlack(picture, window));
    }
    EXPECT_FALSE(CornersBlack(Filled(Qt::black, 10, 10), QRect(20, 20, 5, 5))) << "a window off the picture";
}

// What a player calls a blank button: nothing inside its edge, even when a
// border, a frame or a shaded face is drawn (three such squares stood for a
// window's minimise, maximise and close).
TEST(PictureChecks, AButtonWithOnlyItsEdgeDrawnIsBlank) {
    struct Case {
        const char* what;
        void (*draw)(QPainter&, const QRect&);
        bool blank;
    };
    const Case cases[] = {
        {"a plain patch", [](QPainter&, const QRect&) {}, true},
        {"a border only",
         [](QPainter& p, const QRect& r) {
             p.setPen(QColor(200, 200, 200));
             p.drawRect(r.adjusted(0, 0, -1, -1));
         },
         true},
        {"a rounded frame only",
         [](QPainter& p, const QRect& r) {
             p.setPen(QColor(220, 220, 220));
             p.setBrush(Qt::white);
             p.drawRoundedRect(r.adjusted(0, 0, -1, -1), 3, 3);
         },
         true},
        {"a shaded face in a border",
         [](QPainter& p, const QRect& r) {
             QLinearGradient face(r.topLeft(), r.bottomLeft());
             face.setColorAt(0, QColor(253, 253, 253));
             face.setColorAt(1, QColor(235, 235, 235));
             p.setPen(QColor(160, 160, 160));
             p.setBrush(face);
             p.drawRect(r.adjusted(0, 0, -1, -1));
         },
         true},
        {"a border and a glyph",
         [](QPainter& p, const QRect& r) {
             p.setPen(QColor(200, 200, 200));
             p.drawRect(r.adjusted(0, 0, -1, -1));
             p.drawLine(r.center() - QPoint(3, 0), r.center() + QPoint(3, 0));
         },
         false},
        {"a text",
         [](QPainter& p, const QRect& r) {
             p.setPen(Qt::white);
             p.drawText(r, Qt::AlignCenter, QString::fromUtf8("加载"));
         },
         false},
    };
    for (const auto& c : cases) {
        for (const QRect button : {QRect(20, 10, 16, 16), QRect(20, 10, 40, 26), QRect(20, 10, 80, 26)}) {
            QImage picture = Filled(QColor(48, 50, 55), 200, 60);
            QPainter p(&picture);
            c.draw(p, button);
            p.end();
            ViewEntry view;
            view.name = "v";
            view.buttons << WidgetEntry{"QPushButton#b", "", button};
            const bool blank = !Problems(view, picture).filter("v blank QPushButton#b:").isEmpty();
            EXPECT_EQ(c.blank, blank) << c.what << " in " << button.width() << "x" << button.height();
        }
    }
}
