#include "other/pagedialogs.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

#include <algorithm>
#include <chrono>

#include "other/appinit.h"
#include "other/appmessagebox.h"
#include "other/outsidetext.h"
#include "tracery.h"
#include "ui_appmessagebox.h"

namespace {

QList<QPointer<QDialog>>& OpenDialogs() {
    static QList<QPointer<QDialog>> open;
    return open;
}
int g_calls = 0;    // page calls waiting on a dialog now
int g_waiting = 0;  // deletions waiting for them

constexpr qint64 kNoticeRepeatMs = 3000;
constexpr int kSeenTexts = 64;  // texts a notice keeps from showing again
constexpr int kDownloadKeyChars = 2048;  // of a download's address (a data: address holds its content)
// Boxes shown one after the other, each within the repeat time of the
// player's close of the one before, the page telling more while each was
// open, after which the page's notices are only logged until it has left
// them alone for the repeat time.
constexpr int kBurstBoxes = 3;
qint64 g_noticeRepeatMs = kNoticeRepeatMs;

qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A box of the client over `over`'s window, modal to that window only.
AppMessageBox* QuestionBox(QWidget* over, const QString& text) {
    auto* box = new AppMessageBox(nullptr);
    box->setMessage(OutsideTextShown(text), 1, 0);
    KeepOverWindow(box, over);
    box->setWindowModality(Qt::WindowModal);
    return box;
}

void RetryLater(QPointer<QObject> context, std::function<void()> then) {
    QTimer::singleShot(10, QCoreApplication::instance(), [context, then] {
        if (g_calls > 0) {
            PageDialogs::RejectAll();
            RetryLater(context, then);
            return;
        }
        --g_waiting;
        if (context) then();
    });
}

}  // namespace

PageNotice::~PageNotice() {
    // A box still open goes with its owner.
    if (m_box) m_box->deleteLater();
}

void PageNotice::setRepeatMs(qint64 ms) { g_noticeRepeatMs = ms >= 0 ? ms : kNoticeRepeatMs; }

void PageNotice::tell(QWidget* over, const QString& text, const std::function<void(const QString&)>& instead,
                      const QString& repeatKey) {
    const QString key = repeatKey.isEmpty() ? text : repeatKey;
    if (m_pending || m_box) {
        m_toldWhileOpen = true;
        // Shown once the player has closed the box, once: neither the text
        // on screen nor one already waiting waits again.
        const bool waits =
            std::any_of(m_waiting.cbegin(), m_waiting.cend(), [&key](const Waiting& w) { return w.key == key; });
        if (waits || m_seen.contains(key)) {
            LOG_ERROR("notice of the page not shown: the page repeats it while the box is open");
            return;
        }
        if (m_waiting.size() >= kSeenTexts) {
            LOG_ERROR("notice of the page not shown: too many wait for the open box");
            return;
        }
        m_waiting.append(Waiting{text, key, QPointer<QWidget>(over), over != nullptr, instead});
        LOG_ERROR("notice of the page not shown yet: the box is still open");
        return;
    }
    const qint64 now = NowMs();
    const bool soon = m_closedAt >= 0 && now - m_closedAt < g_noticeRepeatMs;
    if (soon && m_seen.contains(key)) {
        // The page repeats what the player has just closed.
        m_closedAt = now;
        LOG_ERROR("notice of the page not shown: the player closed it, and the page repeats it");
        return;
    }
    if (soon && m_burst >= kBurstBoxes) {
        // The page keeps bringing boxes back, each with a new text (a count
        // in it, a new name): the player has closed enough of them.
        m_closedAt = now;
        LOG_ERROR("notice of the page not shown: the player closed %d in a row, and the page goes on", m_burst);
        return;
    }
    if (soon) {
        if (m_seen.size() < kSeenTexts) m_seen.insert(key);
    } else {
        m_seen = {key};
        m_burst = 0;
    }
    m_closedAt = -1;
    ++m_burst;
    show(over, text, instead);
}

void PageNotice::showWaiting() {
    if (m_burst >= kBurstBoxes && !m_waiting.isEmpty()) {
        // As for the notices that come now (see tell).
        LOG_ERROR("%d notices of the page not shown: the player closed %d in a row", int(m_waiting.size()), m_burst);
        m_waiting.clear();
        return;
    }
    while (!m_waiting.isEmpty()) {
        const Waiting next = m_waiting.takeFirst();
        if (next.hadOver && !next.over) continue;  // its window has gone
        // Kept with the texts shown before: a page repeating any of them
        // after the last close does not bring it back.
        if (m_seen.size() < kSeenTexts) m_seen.insert(next.key);
        ++m_burst;
        show(next.over.data(), next.text, next.instead);
        return;
    }
}

void PageNotice::show(QWidget* over, const QString& text, const std::function<void(const QString&)>& instead) {
    m_pending = true;
    m_toldWhileOpen = false;
    // Told once the web engine's call has returned. The owner holds this
    // object: a call still queued when the owner goes is dropped with it.
    QPointer<QWidget> reference(over);
    QTimer::singleShot(0, m_owner, [this, reference, text, instead] {
        m_pending = false;
        if (instead) {
            instead(text);
            showWaiting();
            return;
        }
        auto* box = new AppMessageBox(nullptr);
        box->setMessage(text, 0, 0);
        // A dialog of the window it belongs to, not a window of its own: the
        // window manager keeps it with that window (minimised with it too),
        // it holds that window's input (window-modal) until the player
        // answers, and whoever moves the window, the box moves with it.
        KeepOverWindow(box, reference.data());
        QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
        // The owner holds this object: the connection goes with it.
        QObject::connect(box, &QDialog::finished, m_owner, [this] {
            // Closed: the box is no longer open, though not yet deleted.
            m_box = nullptr;
            m_closedAt = NowMs();
            // A page that told nothing while the box was open is no loop:
            // what it tells next (the player's next click on a link it
            // refuses) starts a new row.
            if (!m_toldWhileOpen) m_burst = 0;
            showWaiting();
        });
        m_box = box;
        box->open();
    });
}

namespace PageDialogs {

int Run(QDialog* dialog) {
    if (g_waiting > 0 || AppInit::isStop()) {
        LOG_ERROR("dialog of the page not shown: the view is going");
        return QDialog::Rejected;
    }
    OpenDialogs().append(dialog);
    ++g_calls;
    const int result = dialog->exec();
    --g_calls;
    OpenDialogs().removeAll(QPointer<QDialog>(dialog));
    OpenDialogs().removeAll(QPointer<QDialog>());
    return result;
}

bool AnyOpen() { return g_calls > 0; }

void RejectAll() {
    for (const QPointer<QDialog>& dialog : OpenDialogs())
        if (dialog) dialog->reject();
}

void WhenNoneOpen(QObject* context, const std::function<void()>& then) {
    if (g_calls == 0) {
        then();
        return;
    }
    LOG_TRACE("page dialogs open: rejected, waiting for their calls to return");
    RejectAll();
    ++g_waiting;
    RetryLater(QPointer<QObject>(context), then);
}

bool Confirm(QWidget* over, const QString& text) {
    QPointer<AppMessageBox> box(QuestionBox(over, text));
    const int answer = Run(box);
    delete box.data();
    return answer == QMessageBox::Yes;
}

bool Prompt(QWidget* over, const QString& text, const QString& defaultValue, QString* result) {
    QPointer<AppMessageBox> box(QuestionBox(over, text));
    auto* line = new QLineEdit(box);
    line->setObjectName("lineInput");
    line->setText(defaultValue);
    line->selectAll();
    box->form()->verticalLayout4->insertWidget(1, line);
    line->setFocus();
    CenterWidgetOn(box, over);
    const int answer = Run(box);
    const bool ok = answer == QMessageBox::Yes && box;
    if (ok && result) *result = line->text();
    delete box.data();
    return ok;
}

QStringList ChooseFiles(QWidget* over, QWebEnginePage::FileSelectionMode mode, const QStringList& oldFiles) {
    const QString start = oldFiles.isEmpty() ? QDir::homePath() : QFileInfo(oldFiles.first()).absolutePath();
    QPointer<QFileDialog> dialog(new QFileDialog(over ? over->window() : nullptr, QString(), start));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(mode == QWebEnginePage::FileSelectOpenMultiple ? QFileDialog::ExistingFiles
                                                                       : QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    const int answer = Run(dialog);
    QStringList files;
    if (dialog && answer == QDialog::Accepted) files = dialog->selectedFiles();
    delete dialog.data();
    return files;
}

QString LinkNotOpenedText(const QUrl& url) {
    return AddressNotOpenedText(
        url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

QString AddressNotOpenedText(const QString& address) {
    return OutsideTextShown(QString::fromUtf8("无法在此打开该链接：") + "\n" + address);
}

std::string AddressForLog(const QUrl& url, QUrl::FormattingOptions options) {
    return tracery::Excerpt(tracery::MaskSecrets(url.toString(options).toStdString()));
}

QString DownloadNotDoneText(const QString& fileName) {
    return OutsideTextShown(QString::fromUtf8("无法在此下载该文件：") + "\n" + fileName);
}

void RefuseDownloads(QWebEnginePage* page, const std::function<void(const QString&, const QString&)>& tell) {
    if (!page) return;
    QObject::connect(
        page->profile(), &QWebEngineProfile::downloadRequested, page, [page, tell](QWebEngineDownloadItem* item) {
            if (!item || item->page() != page) return;
            QString name = item->suggestedFileName();
            if (name.isEmpty()) name = item->url().fileName();
            LOG_ERROR(
                "download of the page refused: %s",
                item->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemovePath).toUtf8().constData());
            item->cancel();
            // A page that starts the same download again under a new name
            // repeats itself: the address, without its query, is what repeats.
            if (tell)
                tell(DownloadNotDoneText(name),
                     QStringLiteral("download ") +
                         item->url().toString(QUrl::RemoveQuery | QUrl::RemoveFragment).left(kDownloadKeyChars));
        });
}

}  // namespace PageDialogs
