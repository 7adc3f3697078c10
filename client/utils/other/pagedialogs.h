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
// Threads: the GUI thread only.
#pragma once

#include <QStringList>
#include <QWebEnginePage>

#include <functional>

class QDialog;
class QObject;
class QWidget;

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

}  // namespace PageDialogs
