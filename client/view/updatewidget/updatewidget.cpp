/*
 * Runs the update dialog: it offers a new version, downloads the installer on a worker thread,
 * checks its MD5 and reports the outcome once through signUpdate. initForm builds a stack of three
 * pages (offer, up to date, updating), setUpdateInfo picks one of the first two and stores the
 * update, and slotsUpdate moves to the third and starts downloadThread. The worker touches no
 * widget: it emits percent texts and a failure signal, which queued connections bring to the GUI
 * thread. The two threads share m_bCancel, which the ways out of the dialog set and the worker
 * polls, so the destructor can join it soon.
 */
#include "view/updatewidget/updatewidget.h"

#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <chrono>
#include <cstring>
#include <memory>

#include "other/appversion.h"
#include "other/dialogkeys.h"
#include "other/downloader.h"
#include "other/systeminfo.h"
#include "registry.h"
#include "tracery.h"
#include "view/gameframe/gameweb.h"
#include "view/gameframe/updatewire.h"

namespace {

// Waits in milliseconds: after a download starts, after a progress report, and between two polls
// of the downloader. A round that reports takes both of the last two, so by default progress moves
// about every 500 + 1000 = 1500 ms.
std::atomic<int> g_startMs{2000};
std::atomic<int> g_reportMs{500};
std::atomic<int> g_pollMs{1000};

// Transfers tried in one round before the failure is shown; the retry button starts another round
// of as many.
const int kAttempts = 3;
// Longest single sleep of waitCancelled, and so about the longest a cancel goes unnoticed during a
// wait.
const int kSliceMs = 20;

// The object name and the dynamic property "single" are what a style sheet can select the label
// by, so changing either can change its look. A minHeight of 0 leaves the height to the layout.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, const char* single, int minHeight) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setProperty("single", single);
    if (minHeight > 0) label->setMinimumHeight(minHeight);
    return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("single", "1");
    button->setMinimumSize(140, 40);
    return button;
}

QGridLayout* NewGrid(QWidget* owner, const char* name) {
    auto* grid = new QGridLayout(owner);
    grid->setObjectName(name);
    return grid;
}

// The box is made without a parent: it gets its owner when the caller adds it to another layout,
// which each caller has to do.
template <typename Box>
Box* NewBox(const char* name, int spacing) {
    auto* box = new Box();
    box->setObjectName(name);
    box->setSpacing(spacing);
    return box;
}

// A page's button strip: the button at the left, an expanding spacer beside it.
QWidget* NewButtonRow(QWidget* parent, const char* name, const char* gridName, QPushButton* button) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* grid = NewGrid(row, gridName);
    grid->setSpacing(6);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(0);
    button->setParent(row);
    grid->addWidget(button, 0, 0);
    grid->addItem(new QSpacerItem(495, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 1);
    return row;
}

// The object names of a page that states where the update stands.
struct StatusPageNames {
    // Filled by position in initForm with a braced list, so the order of these fields must stay
    // that of the lists there.
    const char* page;
    const char* grid;
    const char* column;
    const char* heading;
    const char* title;
    const char* installed;
};

// Such a page, added to the stack: a column (margins 18, 0, 18, 18) that
// starts with the title over the installed version and an expanding spacer;
// what follows goes into the column.
struct StatusPage {
    // Plain pointers into the widget tree: the stack owns the page and what is in it, and a copy
    // of this struct owns nothing.
    QWidget* page;
    QVBoxLayout* column;
    QLabel* title;
    QLabel* installed;
};

StatusPage NewStatusPage(QStackedWidget* stack, const StatusPageNames& names, const QString& title,
                         const QString& installed) {
    StatusPage p;
    p.page = new QWidget(stack);
    p.page->setObjectName(names.page);
    auto* grid = NewGrid(p.page, names.grid);
    // The left and right margins of the style are kept; top and bottom alone go to 0.
    const QMargins margins = grid->contentsMargins();
    grid->setContentsMargins(margins.left(), 0, margins.right(), 0);
    p.column = NewBox<QVBoxLayout>(names.column, 6);
    p.column->setContentsMargins(18, 0, 18, 18);
    grid->addLayout(p.column, 0, 0);
    auto* heading = NewBox<QVBoxLayout>(names.heading, 0);
    p.title = NewLabel(p.page, names.title, title, "1", 40);
    heading->addWidget(p.title);
    p.installed = NewLabel(p.page, names.installed, installed, "2", 30);
    heading->addWidget(p.installed);
    p.column->addLayout(heading);
    p.column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // The order of adding gives a page its index. initForm must add the offer first, then the
    // up-to-date page, then the updating page, as the slots switch by the numbers 0, 1 and 2.
    stack->addWidget(p.page);
    return p;
}

}  // namespace

// The waits are copied here, so a later setWaits affects dialogs made afterwards and the worker
// reads values that do not change under it. initForm must come before initConnect, which connects
// the buttons it makes.
UpdateWidget::UpdateWidget(QWidget* parent)
    : QDialog(parent), m_nStartMs(g_startMs), m_nReportMs(g_reportMs), m_nPollMs(g_pollMs) {
    setObjectName("UpdateWidget");
    initForm();
    // Return presses nothing: the title bar's close is no default, and each
    // page is ended by its own button.
    dialogkeys::Settle(this, nullptr);
    initConnect();
}

// The flag goes first so that the worker leaves its waits, then the join: destroying a std::thread
// that is still joinable ends the program, and the worker uses members of this object. An MD5
// check under way runs to its end before the join returns.
UpdateWidget::~UpdateWidget() {
    m_bCancel = true;
    if (m_thread.joinable()) m_thread.join();
}

void UpdateWidget::setWaits(int startMs, int reportMs, int pollMs) {
    g_startMs = startMs;
    g_reportMs = reportMs;
    g_pollMs = pollMs;
}

QString UpdateWidget::setupFolder() { return GameWeb::programFolder() + "/setup/"; }

// Empty when the address yields no file name; downloadThread takes an empty path as a failed
// round. The folder already ends in "/", so the name is simply appended.
QString UpdateWidget::installerPath(const T_UPDATE& stUpdate) {
    const QString name = UpdateWire::installerFileName(QString::fromStdString(stUpdate.version_url));
    return name.isEmpty() ? QString() : setupFolder() + name;
}

// Reads the registry anew on each call, so the labels show what is installed at that moment. The
// registry text and the program's own version name both go to UpdateWire, which settles the one to
// show.
QString UpdateWidget::installedVersionText() {
    std::string version;
    win::Registry::GetString(kTervaneToolsKey, "Version", &version);
    return QString::fromUtf8("当前版本：") +
           QString::fromStdString(UpdateWire::installedVersion(version, GetVersionName()));
}

void UpdateWidget::initForm() {
    setWindowTitle("UpdateWidget");
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing the dialog deletes it, so a caller must not use its pointer after a close. The
    // destructor then ends the worker.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(590, 356);

    auto* outer = NewGrid(this, "gridLayout_11");
    outer->setContentsMargins(0, 0, 0, 0);
    m_pBackground = new QWidget(this);
    // slotsCurrentChanged selects the background by this name; renaming it here alone would leave
    // the dialog without its picture.
    m_pBackground->setObjectName("widgetLGBK");
    // The translucent dialog shows only what its background widget paints.
    m_pBackground->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(m_pBackground, 0, 0);
    auto* backgroundGrid = NewGrid(m_pBackground, "gridLayout_10");
    backgroundGrid->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(m_pBackground);
    content->setObjectName("widgetContent");
    backgroundGrid->addWidget(content, 0, 0);
    auto* contentGrid = NewGrid(content, "gridLayout_2");
    contentGrid->setContentsMargins(0, 0, 0, 0);
    auto* column = NewBox<QVBoxLayout>("verticalLayout", 0);
    contentGrid->addLayout(column, 0, 0);

    // Title strip with the close button at its right.
    auto* title = new QWidget(content);
    title->setObjectName("widgetUPTitle");
    title->setMinimumSize(0, 30);
    title->setMaximumSize(QWIDGETSIZE_MAX, 30);
    auto* titleGrid = NewGrid(title, "gridLayout");
    titleGrid->setContentsMargins(0, 0, 0, 0);
    auto* titleRow = NewBox<QHBoxLayout>("horizontalLayout", 6);
    titleGrid->addLayout(titleRow, 0, 0);
    titleRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pBtnClose = new QPushButton(title);
    m_pBtnClose->setObjectName("btnUPClose");
    m_pBtnClose->setFixedSize(15, 15);
    titleRow->addWidget(m_pBtnClose);
    titleRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    column->addWidget(title);

    m_pStacked = new QStackedWidget(content);
    m_pStacked->setObjectName("stackedWidget");
    column->addWidget(m_pStacked);
    auto* spliter = new QLabel(content);
    spliter->setObjectName("labelSpliter");
    spliter->setMinimumSize(0, 1);
    spliter->setMaximumSize(QWIDGETSIZE_MAX, 1);
    column->addWidget(spliter);

    // A filler while the pages are built; the loop at the end of initForm puts the real version
    // into all three labels.
    const QString installed = QString::fromUtf8("当前版本：2.3.3");
    // Page 0: the offer.
    auto* page = new QWidget(m_pStacked);
    page->setObjectName("page");
    auto* pageGrid = NewGrid(page, "gridLayout_5");
    pageGrid->setContentsMargins(pageGrid->contentsMargins().left(), 0, 9, 0);
    auto* bottom = new QWidget(page);
    bottom->setObjectName("widgetBottom");
    pageGrid->addWidget(bottom, 0, 0);
    auto* bottomGrid = NewGrid(bottom, "gridLayout_4");
    bottomGrid->setContentsMargins(0, 0, 0, 0);
    auto* offer = NewBox<QVBoxLayout>("verticalLayout_2", 6);
    offer->setContentsMargins(18, 0, 18, 18);
    bottomGrid->addLayout(offer, 0, 0);
    auto* heading = NewBox<QVBoxLayout>("verticalLayout_3", 0);
    auto* headRow = NewBox<QHBoxLayout>("horizontalLayout_2", 6);
    headRow->addWidget(NewLabel(bottom, "labelUPContent", QString::fromUtf8("Vellmar漫游 检测到新版本 "), "1", 40));
    m_pVersion = NewLabel(bottom, "labUPVersion", QString(), "1", 0);
    m_pVersion->setMinimumWidth(100);
    m_pVersion->setTextFormat(Qt::PlainText);  // outside text, shown as it is, never as markup
    headRow->addWidget(m_pVersion);
    headRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    heading->addLayout(headRow);
    m_pInstalled[0] = NewLabel(bottom, "label", installed, "2", 30);
    heading->addWidget(m_pInstalled[0]);
    offer->addLayout(heading);
    m_pContent = new QPlainTextEdit(bottom);
    m_pContent->setObjectName("plainTEUPContent");
    m_pContent->setFrameShape(QFrame::NoFrame);
    m_pContent->setReadOnly(true);
    offer->addWidget(m_pContent);
    m_pBtnUpdate = NewButton(bottom, "btnUPUpdate", QString::fromUtf8("一建升级"));
    offer->addWidget(NewButtonRow(bottom, "widgetUPBtn", "gridLayout_3", m_pBtnUpdate));
    m_pStacked->addWidget(page);

    // Page 1: up to date.
    const StatusPage upToDate = NewStatusPage(
        m_pStacked, {"page_2", "gridLayout_7", "verticalLayout_5", "verticalLayout_4", "label_2", "label_3"},
        QString::fromUtf8("Vellmar漫游 已经是最新版本"), installed);
    m_pInstalled[1] = upToDate.installed;
    m_pBtnExperience = NewButton(upToDate.page, "btnUPExperience", QString::fromUtf8("立即体验"));
    upToDate.column->addWidget(NewButtonRow(upToDate.page, "widgetUPBtn_2", "gridLayout_6", m_pBtnExperience));

    // Page 2: updating.
    const StatusPage updatingPage = NewStatusPage(
        m_pStacked, {"page_3", "gridLayout_9", "verticalLayout_6", "verticalLayout_7", "label_4", "label_5"},
        QString::fromUtf8("Vellmar漫游 版本更新中"), installed);
    QWidget* page3 = updatingPage.page;
    QVBoxLayout* updating = updatingPage.column;
    m_pUpdating = updatingPage.title;
    m_pInstalled[2] = updatingPage.installed;
    auto* progressRow = new QWidget(page3);
    progressRow->setObjectName("widgetUPBtn_3");
    progressRow->setMinimumHeight(40);
    auto* progressGrid = NewGrid(progressRow, "gridLayout_8");
    progressGrid->setHorizontalSpacing(12);
    progressGrid->setVerticalSpacing(0);
    m_pProgress = new QProgressBar(progressRow);
    m_pProgress->setObjectName("progressBar");
    m_pProgress->setFixedHeight(8);
    m_pProgress->setOrientation(Qt::Horizontal);
    m_pProgress->setInvertedAppearance(false);
    m_pProgress->setTextDirection(QProgressBar::TopToBottom);
    m_pProgress->setLayoutDirection(Qt::LeftToRight);
    m_pProgress->setTextVisible(false);
    // The range matches the percent that slotsDownValue sets, so no scaling is needed.
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    progressGrid->addWidget(m_pProgress, 0, 0);
    m_pProgressValue = NewLabel(progressRow, "labelProgressValue", "0%", "2", 0);
    // A fixed width keeps the bar beside it from changing length as the text grows from "0%" to
    // "99%".
    m_pProgressValue->setFixedWidth(40);
    progressGrid->addWidget(m_pProgressValue, 0, 1);
    updating->addWidget(progressRow);
    // The failure's choice, shown only once every transfer failed.
    m_pFailedRow = new QWidget(page3);
    m_pFailedRow->setObjectName("widgetUPFailed");
    auto* failedRow = new QHBoxLayout(m_pFailedRow);
    failedRow->setObjectName("horizontalLayoutFailed");
    failedRow->setContentsMargins(0, 0, 0, 0);
    failedRow->setSpacing(12);
    m_pBtnRetry = NewButton(m_pFailedRow, "btnUPRetry", QString::fromUtf8("重试"));
    m_pBtnGiveUp = NewButton(m_pFailedRow, "btnUPGiveUp", QString::fromUtf8("关闭"));
    failedRow->addWidget(m_pBtnRetry);
    failedRow->addWidget(m_pBtnGiveUp);
    failedRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Hidden explicitly, so that showing the page does not show the row with it; slotsDownFailed
    // shows it and slotsRetry hides it again.
    m_pFailedRow->hide();
    updating->addWidget(m_pFailedRow);

    const QString version = installedVersionText();
    for (QLabel* label : m_pInstalled) label->setText(version);
}

// The connections are made by name and matched at run time: a slot or signal renamed in the class
// still compiles here but no longer connects.
void UpdateWidget::initConnect() {
    connect(m_pBtnClose, SIGNAL(clicked()), this, SLOT(slotsCancel()));
    connect(m_pBtnExperience, SIGNAL(clicked()), this, SLOT(slotsCancel()));
    connect(m_pBtnUpdate, SIGNAL(clicked()), this, SLOT(slotsUpdate()));
    connect(m_pBtnRetry, SIGNAL(clicked()), this, SLOT(slotsRetry()));
    connect(m_pBtnGiveUp, SIGNAL(clicked()), this, SLOT(slotsCancel()));
    connect(m_pStacked, SIGNAL(currentChanged(int)), this, SLOT(slotsCurrentChanged(int)));
    // Emitted on the worker thread; queuing makes the slots run in the GUI thread, where widgets
    // may be touched. A value can therefore arrive after the dialog was cancelled, which the slots
    // check for.
    connect(this, SIGNAL(signDownValue(QString)), this, SLOT(slotsDownValue(QString)), Qt::QueuedConnection);
    connect(this, SIGNAL(signDownFailed()), this, SLOT(slotsDownFailed()), Qt::QueuedConnection);
    // Until setUpdateInfo says otherwise the dialog stands on the up-to-date page. The direct call
    // sets the background whether or not the index changed.
    m_pStacked->setCurrentIndex(1);
    slotsCurrentChanged(1);
}

int UpdateWidget::currentPage() const { return m_pStacked->currentIndex(); }

// The update is stored for an offer alone, and slotsUpdate, slotsRetry and slotsDownFailed read it
// from there: an offer has to be set before the download is started.
void UpdateWidget::setUpdateInfo(T_UPDATE stUpdate, bool bUpdate) {
    const QString version = installedVersionText();
    if (bUpdate) {
        m_pStacked->setCurrentIndex(0);
        m_pVersion->setText(QString::fromStdString(stUpdate.version_name));
        m_pContent->appendPlainText(QString::fromStdString(stUpdate.content));
        m_pInstalled[0]->setText(version);
        m_stUpdate = stUpdate;
    } else {
        m_pInstalled[1]->setText(version);
        m_pStacked->setCurrentIndex(1);
    }
}

void UpdateWidget::slotsUpdate() {
    // A thread stays joinable after its function has returned, until it is joined. So a second
    // press does nothing, even once the first round is over; another round goes through
    // slotsRetry.
    if (m_thread.joinable()) return;
    m_pStacked->setCurrentIndex(2);
    m_thread = std::thread(&UpdateWidget::downloadThread, this, m_stUpdate.version_url, m_stUpdate.md5,
                           installerPath(m_stUpdate));
}

// The selector names the one widget, so the picture is not inherited by the labels and buttons
// inside it. Pages 0 and 1 share a background, page 2 has its own.
void UpdateWidget::slotsCurrentChanged(int index) {
    if (index == 0 || index == 1) {
        m_pBackground->setStyleSheet("QWidget#widgetLGBK{border-image:url(:/Skyloom/Static/images/upbk2.png);}");
    } else if (index == 2) {
        m_pBackground->setStyleSheet("QWidget#widgetLGBK{border-image:url(:/Skyloom/Static/images/upbk.png);}");
    }
}

// Other modifiers held as well make no difference: Alt+Shift+F4 is swallowed like Alt+F4, F4 alone
// is not.
bool UpdateWidget::isSwallowedKey(int key, Qt::KeyboardModifiers modifiers) {
    return key == Qt::Key_F4 && (modifiers & Qt::AltModifier);
}

void UpdateWidget::keyPressEvent(QKeyEvent* event) {
    // Alt+F4 does not end the dialog on any page: it is ended by its buttons.
    if (isSwallowedKey(event->key(), event->modifiers())) {
        qDebug() << "alt + f4";
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void UpdateWidget::slotsDownValue(QString value) {
    // A value queued before a cancel is dropped here; without this, a late "100" could report
    // success for a dialog already being closed.
    if (m_bCancel) return;
    const int percent = value.toInt();
    LOG_TRACE(">>> up %d", percent);  // log text fixed by the design
    m_pProgress->setValue(percent);
    m_pProgressValue->setText(value + "%");
    // The worker sends "100" for a file whose MD5 matched and caps transfer progress at 99, so
    // this text means a checked installer and not just a full bar. The outcome is reported before
    // the close, which leads to deletion.
    if (value == "100") {
        emitOutcome(true);
        close();
    }
}

void UpdateWidget::slotsDownFailed() {
    if (m_bCancel) return;
    m_bFailed = true;
    m_pUpdating->setText(QString::fromUtf8("Vellmar漫游 更新失败"));
    m_pProgressValue->setText(QString::fromUtf8("失败"));
    // The player decides: another round of transfers, or giving up.
    m_pBtnGiveUp->setText(QString::fromUtf8(m_stUpdate.is_force_upgrade ? "退出" : "关闭"));
    m_pFailedRow->show();
}

void UpdateWidget::slotsRetry() {
    if (!m_bFailed || m_bCancel) return;
    // The failed round's thread has ended (its last act was the failure).
    if (m_thread.joinable()) m_thread.join();
    m_bFailed = false;
    m_pFailedRow->hide();
    m_pUpdating->setText(QString::fromUtf8("Vellmar漫游 版本更新中"));
    m_pProgress->setValue(0);
    m_pProgressValue->setText("0%");
    m_thread = std::thread(&UpdateWidget::downloadThread, this, m_stUpdate.version_url, m_stUpdate.md5,
                           installerPath(m_stUpdate));
}

// The flag is set before anything is reported, so the worker can stop and values still queued are
// ignored. The close buttons of all pages end here.
void UpdateWidget::slotsCancel() {
    m_bCancel = true;
    emitOutcome(false);
    close();
}

// The first outcome wins: after a success has been reported, a later cancel emits nothing, and the
// other way round.
void UpdateWidget::emitOutcome(bool bUpdate) {
    if (m_bReported) return;
    m_bReported = true;
    emit signUpdate(bUpdate);
}

void UpdateWidget::closeEvent(QCloseEvent* event) {
    m_bCancel = true;
    QDialog::closeEvent(event);
}

// The flag stops the worker here too, since a rejection need not pass through closeEvent. Deletion
// is deferred to the event loop, so code further up the call may still use the dialog.
void UpdateWidget::reject() {
    m_bCancel = true;
    QDialog::reject();
    // Escape and other rejections end the dialog as a close does, so the
    // main window can open the next one.
    if (testAttribute(Qt::WA_DeleteOnClose)) deleteLater();
}

// True when cancelled, false when the time has passed. It sleeps in slices: 50 ms becomes about
// 20, 20 and 10, with the flag read before each and once more after the last. A wait of 0 returns
// at once.
bool UpdateWidget::waitCancelled(int ms) const {
    QElapsedTimer timer;
    timer.start();
    while (!m_bCancel.load()) {
        const qint64 left = ms - timer.elapsed();
        if (left <= 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(left < kSliceMs ? left : kSliceMs));
    }
    return true;
}

// Compares the file's MD5 with the expected one, ignoring letter case. A file that cannot be read
// counts as a mismatch whatever md5 holds, and an empty md5 matches no file.
bool UpdateWidget::fileMatches(const QString& path, const std::string& md5) const {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    const bool read = file.open(QIODevice::ReadOnly) && hash.addData(&file);
    // Closed before the removal below, as Windows refuses to delete a file this handle still
    // holds.
    file.close();
    const std::string local = read ? hash.result().toHex().toUpper().toStdString() : std::string();
    if (read && QString::fromStdString(local).compare(QString::fromStdString(md5), Qt::CaseInsensitive) == 0) {
        return true;
    }
    LOG_ERROR("md5 values are not the same. [service: %s] [local: %s]", md5.c_str(),
              local.c_str());  // log text fixed by the design
    // A mismatching file must go: downloadThread takes a file at this path as the result of a
    // transfer, so a leftover would stand in for one that never arrived.
    QFile::remove(path);
    return false;
}

// The worker's whole run. Its arguments are copies, so it does not read m_stUpdate while the GUI
// thread may use it. An installer already on disk with the right MD5 ends the run without a
// transfer.
void UpdateWidget::downloadThread(std::string url, std::string md5, QString path) {
    if (url.empty()) {
        LOG_ERROR("update version url is empty");  // log text fixed by the design
        return;
    }
    if (path.isEmpty()) {
        LOG_ERROR("update version url names no usable installer: %s", url.c_str());
        if (!m_bCancel) emit signDownFailed();
        return;
    }
    // The downloader takes a last element with an extension as the file and
    // anything else as a folder to name the file in (by the same URL
    // element); the check below looks at the installer path either way.
    const QFileInfo info(path);
    // What follows the first dot: "setup.exe" gives "exe" and is passed as a file. "setup" has no
    // dot and "setup." has nothing after it, so for both the folder with a closing "/" is passed.
    const QString suffix = info.fileName().mid(info.fileName().indexOf('.') + 1);
    const bool asFile = info.fileName().contains('.') && !suffix.isEmpty();
    const QByteArray fsPath = QFile::encodeName(asFile ? path : info.absolutePath() + "/");
    if (QFileInfo::exists(path)) {
        if (fileMatches(path, md5)) {
            if (!m_bCancel) emit signDownValue("100");
            return;
        }
    } else {
        LOG_WARNING("setup file is not down, continue. ret = %d", -1);  // log text fixed by the design
    }
    DownloadTask task;
    std::memset(&task, 0, sizeof(task));
    // A length equal to the array's size is refused too: one byte must stay zero to end the
    // string. The memset above provides that zero, as the copies below bring none.
    if (url.size() >= sizeof(task.url) || static_cast<size_t>(fsPath.size()) >= sizeof(task.path)) {
        LOG_ERROR("update version url or setup path is too long: %s", url.c_str());
        if (!m_bCancel) emit signDownFailed();
        return;
    }
    std::memcpy(task.url, url.data(), url.size());
    std::memcpy(task.path, fsPath.constData(), static_cast<size_t>(fsPath.size()));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (m_bCancel) return;
        // A downloader per attempt, so each attempt transfers the file once;
        // its destruction ends a transfer still under way when the dialog is
        // cancelled.
        auto downloader = std::make_unique<Downloader>();
        if (downloader->addTask(task) == 0 || downloader->start() != 0) {
            LOG_ERROR("setup file download cannot start: %s", url.c_str());
            // A download that cannot start ends the round at once, without using the remaining
            // attempts, and leads to the failure signal at the end.
            break;
        }
        if (waitCancelled(m_nStartMs)) return;
        int64_t lastReceived = 0;
        QElapsedTimer tick;
        tick.start();
        for (;;) {
            DownloadProgress progress;
            std::memset(&progress, 0, sizeof(progress));
            if (downloader->isDownloading()) {
                downloader->currentTask(progress);
                // At least 1, as the first pass can come within the same millisecond and would
                // divide by 0. Bytes per millisecond equal kilobytes (of 1000 bytes) per second,
                // so the quotient is logged unscaled.
                const qint64 ms = tick.elapsed() > 0 ? tick.elapsed() : 1;
                const double speed = static_cast<double>(progress.received - lastReceived) / ms;
                // What was on disk counts along with what this transfer received: localSize 20,
                // received 30 and remoteSize 200 give 50 * 100 / 200 = 25. While the remote size
                // is unknown (0) the percent stays 0.
                const double percent = progress.remoteSize > 0 ? (progress.localSize + progress.received) * 100.0 /
                                                                     static_cast<double>(progress.remoteSize)
                                                               : 0.0;
                LOG_TRACE("正在下载: %s, 下载进度: %.2lf%%, 下载速度: %.2lfKB/s", progress.path, percent,
                          speed);  // log text fixed by the design
                int whole = static_cast<int>(percent);
                // Held at 99 even when all bytes are in, since "100" makes slotsDownValue report
                // success and close; the MD5 check has to come first.
                if (whole > 99) whole = 99;
                if (m_bCancel) return;
                emit signDownValue(QString::number(whole));
                tick.restart();
                if (waitCancelled(m_nReportMs)) return;
            }
            // Asked after the report, so a transfer that ends between the two calls has still
            // shown its last progress.
            if (downloader->isFinished()) break;
            lastReceived = progress.received;
            if (waitCancelled(m_nPollMs)) return;
        }
        // The result is judged by the file on disk and then by its MD5, not by the downloader
        // having finished. Either one failing leads to the next attempt.
        if (!QFileInfo::exists(path)) {
            LOG_WARNING("setup file is down error. ret = %d", -1);  // log text fixed by the design
            continue;
        }
        if (fileMatches(path, md5)) {
            if (!m_bCancel) emit signDownValue("100");
            return;
        }
    }
    // Reached when the attempts are used up or a download could not start; a cancelled run emits
    // nothing.
    if (!m_bCancel) emit signDownFailed();
}
