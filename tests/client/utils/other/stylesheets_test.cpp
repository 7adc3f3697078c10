// The program's style sheets and pictures as Qt itself reads them: each
// sheet of the resources, and the joined application sheet, is applied to
// the application and a set of widgets is drawn, and any warning Qt prints
// meanwhile fails the test; every sheet the index lists, every url(...) of the
// sheets and of the code, and every resource path the code names exists and,
// for a picture, loads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "ProgramFolder.h"
#include "other/appstart.h"

namespace {

const char* const kSheets = ":/qss/Static/qss/";

// Collects what Qt prints while it is installed.
class WarningCatcher {
public:
    WarningCatcher() {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&WarningCatcher::handle);
    }
    ~WarningCatcher() { qInstallMessageHandler(m_previous); }
    // One text, so that a failure prints what Qt said.
    std::string messages() const { return s_messages.join('\n').toStdString(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg) s_messages << text;
    }
    static QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};
QStringList WarningCatcher::s_messages;

// One widget of each class the sheets select, polished (which makes Qt parse
// the application's sheet) and drawn once.
void PolishAndDrawWidgets() {
    QWidget host;
    host.setObjectName("stylesheetHost");
    auto* layout = new QVBoxLayout(&host);
    const QList<QWidget*> widgets = {
        new QWidget,      new QLabel("label"), new QPushButton("push"), new QToolButton, new QLineEdit, new QListWidget,
        new QProgressBar, new QScrollBar,      new QCheckBox("check"),  new QComboBox,   new QSlider,   new QTextEdit};
    for (QWidget* w : widgets) layout->addWidget(w);
    host.resize(300, 900);
    host.ensurePolished();
    for (QWidget* w : widgets) w->ensurePolished();
    host.grab();
}

QString ReadLatin1(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(f.readAll());
}

QStringList ResourceSheets() {
    QStringList names;
    QDirIterator it(kSheets);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(".qss") && !path.endsWith("/qss.qss")) names << path;
    }
    names.sort();
    return names;
}

// The client's own sources and forms, read from the source tree.
QStringList ClientSources() {
    QStringList files;
    QDirIterator it(QString::fromStdString(testsupport::FromProgramFolder(KQ_CLIENT_SOURCE_DIR)),
                    {"*.cpp", "*.h", "*.ui"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    return files;
}

struct Named {
    QString path;
    QString where;
};

// Every url(...) of a sheet; in code, every url(:/...) of an inline sheet and
// every literal ":/..." resource path (the code's own url() calls are not
// sheets).
QList<Named> NamedResources(const QString& text, const QString& where, bool code) {
    QList<Named> found;
    const QRegularExpression sheetUrl(R"(url\(\s*['"]?([^)'"]+)['"]?\s*\))");
    const QRegularExpression codeUrl(R"(url\(\s*['"]?(:/[^)'"]+)['"]?\s*\))");
    auto urls = (code ? codeUrl : sheetUrl).globalMatch(text);
    while (urls.hasNext()) {
        // One with "%" is filled in by the code (its values are named too).
        const QString path = urls.next().captured(1);
        if (!path.contains('%')) found << Named{path, where};
    }
    if (code) {
        // A literal that ends at "/" names a folder; one with "%" is a pattern.
        auto paths = QRegularExpression(R"re("(:/[A-Za-z][^"%\s]*)")re").globalMatch(text);
        while (paths.hasNext()) found << Named{paths.next().captured(1), where};
    }
    return found;
}

}  // namespace

TEST(StyleSheetParse, EachResourceSheetParsesWithoutAWarning) {
    const QStringList sheets = ResourceSheets();
    ASSERT_GE(sheets.size(), 10);
    for (const QString& path : sheets) {
        SCOPED_TRACE(path.toStdString());
        const QString text = ReadLatin1(path);
        ASSERT_FALSE(text.isEmpty());
        WarningCatcher catcher;
        qApp->setStyleSheet(text);
        PolishAndDrawWidgets();
        qApp->setStyleSheet(QString());
        EXPECT_EQ("", catcher.messages());
    }
}

TEST(StyleSheetParse, TheJoinedApplicationSheetParsesWithoutAWarning) {
    WarningCatcher catcher;
    LoadStyleSheets(":/qss/Static/qss/qss.qss", kSheets);
    ASSERT_FALSE(qApp->styleSheet().isEmpty());
    PolishAndDrawWidgets();
    qApp->setStyleSheet(QString());
    EXPECT_EQ("", catcher.messages());
}

// The catcher itself: a sheet left open is what Qt warns about.
TEST(StyleSheetParse, AnOpenRuleIsCaught) {
    WarningCatcher catcher;
    qApp->setStyleSheet("QLabel#a { color: #FFFFFF;\nQLabel#b { color: #000000; }");
    PolishAndDrawWidgets();
    qApp->setStyleSheet(QString());
    EXPECT_EQ(0u, catcher.messages().find("Could not parse")) << catcher.messages();
}

TEST(StyleSheetResources, EverySheetTheIndexListsExists) {
    const QString index = ReadLatin1(":/qss/Static/qss/qss.qss");
    ASSERT_FALSE(index.isEmpty());
    const QStringList lines = index.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        EXPECT_TRUE(QFileInfo(kSheets + line.trimmed()).isFile()) << line.toStdString();
    }
    // Every sheet of the resources is listed, so that none is left out of the
    // application's look.
    for (const QString& path : ResourceSheets()) {
        EXPECT_TRUE(lines.contains(QFileInfo(path).fileName())) << path.toStdString();
    }
}

TEST(StyleSheetResources, EveryPictureTheSheetsAndTheCodeNameExists) {
    QList<Named> named;
    for (const QString& path : ResourceSheets()) named += NamedResources(ReadLatin1(path), path, false);
    const QStringList sources = ClientSources();
    ASSERT_GT(sources.size(), 20) << testsupport::FromProgramFolder(KQ_CLIENT_SOURCE_DIR);
    for (const QString& file : sources) named += NamedResources(ReadLatin1(file), file, true);
    ASSERT_GT(named.size(), 50);
    for (const Named& n : named) {
        SCOPED_TRACE((n.where + ": " + n.path).toStdString());
        // Only the program's own resources: no file of the disk.
        EXPECT_TRUE(n.path.startsWith(":/"));
        const QFileInfo info(n.path);
        if (!info.exists()) {
            ADD_FAILURE() << "missing from the resources";
            continue;
        }
        const QString suffix = info.suffix().toLower();
        if (suffix == "png" || suffix == "ico" || suffix == "svg") {
            EXPECT_FALSE(QImage(n.path).isNull());
        }
    }
}

TEST(StyleSheetResources, EveryPictureOfTheResourcesLoads) {
    int pictures = 0;
    QDirIterator it(":/", QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix != "png" && suffix != "ico" && suffix != "svg") continue;
        // Qt's own resources are not the program's.
        if (path.startsWith(":/qt-project.org") || path.startsWith(":/qpdf")) continue;
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
        ++pictures;
    }
    EXPECT_GT(pictures, 60);
}
