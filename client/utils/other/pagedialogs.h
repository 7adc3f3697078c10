// The dialogs a web page's call waits on: its question (confirm), its prompt
// and its file chooser. The web engine waits inside the page's call for the
// answer, so each of these runs a loop of its own there; the view (and its
// page) under that call must not be deleted until the call has returned.
//
// Confirm and Prompt ask in the client's box (the page's text as plain
// text), ChooseFiles in a file dialog; each is a dialog of `over`'s window,
// modal to that window only, and goes when answered.
//
// Whatever would delete a view (a quit, a game's window going) goes through
// WhenNoneOpen: the open page dialogs are rejected (the page's call gets
// "no", no text, no file) and it runs once every such call has returned.
// Meanwhile a page that asks again gets "no" at once.
//
// What a page asks that the client does not do (a link of a scheme other
// than http and https, a download) is refused; LinkNotOpenedText and
// DownloadNotDoneText are what the player is told then, and RefuseDownloads
// refuses a page's downloads and tells the player.
//
// Threads: the GUI thread only.
#pragma once

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>
#include <string>

class AppMessageBox;
class QDialog;
class QObject;
class QWidget;

// What a page tells the player without asking (its alert, a refusal): a
// notice in the client's box, one at a time. It is shown once the web
// engine's call has returned (nothing waits inside it, and the box holds no
// loop of its own), a dialog of `over`'s window (modal to that window,
// centred on `over` whoever moves the window), and goes when the player
// closes it or with its owner. A text that comes while one is queued or
// shows waits (once, however often the page repeats it meanwhile; not a
// text already shown) and shows when the player has closed that box, one
// box at a time in the order the texts came (at most 64 wait). Once the
// player has closed the last box, the texts shown since the first are logged
// only while the page keeps repeating them (each time less than the repeat
// time, 3 s, after the close or the last repeat): a page that refuses itself
// in a loop (a script leading the page to a picture, starting a download or
// raising an alert every 50 ms) would otherwise bring the box back the
// moment the player closed it, for as long as the page runs. Another text
// shows at once; those show again once the page has left them alone for the
// repeat time. A page whose loop brings a new text each time (a count in it,
// a new file name) shows at most three boxes in a row, each within the repeat
// time of the player's close of the one before and the page telling more
// while it was open: once the player has closed the third, the page's
// notices, and those still waiting, are logged only, until the page has left
// them alone for the repeat time. A page that tells nothing while its box is
// open is no loop (the player clicking one refused link after another). The
// text is shown as it is given (plain text: the caller fits
// outside text with OutsideTextShown).
//
// The owner (a page or a view) holds it as a member. GUI thread only.
class PageNotice {
public:
    explicit PageNotice(QObject* owner) : m_owner(owner) {}
    ~PageNotice();
    PageNotice(const PageNotice&) = delete;
    PageNotice& operator=(const PageNotice&) = delete;

    // `instead`, when set, gets the text in place of the box (tests).
    // `repeatKey`, when given, is what tells a repeat of this notice (the
    // text by default).
    void tell(QWidget* over, const QString& text, const std::function<void(const QString&)>& instead = nullptr,
              const QString& repeatKey = QString());

    // The repeat time above in ms (tests); negative: the usual 3 s.
    static void setRepeatMs(qint64 ms);

private:
    using Instead = std::function<void(const QString&)>;
    // A text that came while a box was queued or shown.
    struct Waiting {
        QString text;
        QString key;  // what tells a repeat of it
        QPointer<QWidget> over;
        bool hadOver;  // `over` was given: gone now, the text goes with it
        Instead instead;
    };

    // Shows `text` once the web engine's call has returned.
    void show(QWidget* over, const QString& text, const Instead& instead);
    // After the player closed a box: the first waiting text whose window is
    // still there, if any.
    void showWaiting();

    QObject* m_owner;
    QPointer<AppMessageBox> m_box;  // the box on screen, if any
    bool m_pending = false;         // a notice is queued or shown
    QSet<QString> m_seen;           // the repeat keys shown since the player last had none (bounded)
    QList<Waiting> m_waiting;       // the texts to show once the box is closed (bounded)
    qint64 m_closedAt = -1;         // monotonic ms of the last close or of a repeat since; -1: none
    int m_burst = 0;                // boxes shown in a row, each soon after the close before
    bool m_toldWhileOpen = false;   // the page told more while the box on screen was open
};

namespace PageDialogs {

// The page's confirm(): true when the player answered OK.
bool Confirm(QWidget* over, const QString& text);
// The page's prompt(): true and *result set when the player answered OK.
bool Prompt(QWidget* over, const QString& text, const QString& defaultValue, QString* result);
// The page's file chooser: the files the player picked (none when cancelled).
QStringList ChooseFiles(QWidget* over, QWebEnginePage::FileSelectionMode mode, const QStringList& oldFiles);

// Runs `dialog` (exec) as a page dialog; QDialog::Rejected at once while a
// deletion waits for the open ones.
int Run(QDialog* dialog);
// Whether a page's call waits on a dialog now.
bool AnyOpen();
// Rejects every open page dialog (their loops return once control is back
// in them).
void RejectAll();
// Runs `then` now when no page dialog is open; otherwise rejects them and
// runs it, while `context` lives, once every page call has returned.
void WhenNoneOpen(QObject* context, const std::function<void()>& then);

// The player's notice of a link that cannot be opened here: the client's
// text, then the link's address (without user, query or fragment), fit to
// be shown as plain text.
QString LinkNotOpenedText(const QUrl& url);
// The same with the address as it is to be shown.
QString AddressNotOpenedText(const QString& address);
// The same for a download, with the file's name.
QString DownloadNotDoneText(const QString& fileName);
// What the log gets of an address a page asked for, formatted with
// `options`: its secrets masked, then an excerpt of bounded size (a data:
// address carries its whole content).
std::string AddressForLog(const QUrl& url, QUrl::FormattingOptions options);
// Every download that `page` starts (a link to a file, a link with the
// download attribute, a file the page makes) is cancelled, nothing is
// written, and `tell` gets the notice above and its repeat key (the
// download's address without its query: a page starting one download again
// and again under new names repeats itself). Its downloads only: the
// profile is shared by every page. Ends with the page.
void RefuseDownloads(QWebEnginePage* page, const std::function<void(const QString&, const QString&)>& tell);

}  // namespace PageDialogs
