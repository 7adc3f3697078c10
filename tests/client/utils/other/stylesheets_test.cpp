// The program's style sheets as Qt itself reads them: each sheet of the
// resources, and the joined application sheet, is applied to the application
// and a set of widgets is drawn, and any warning Qt prints meanwhile fails
// the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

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
