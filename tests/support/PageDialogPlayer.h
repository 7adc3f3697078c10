// The player at a web page's dialogs: the client's question box (a page's
// confirm or prompt) and the file dialog (a page's file chooser), each
// answered when it shows, in turn from a list, through the X server (clicks
// and keys where the server has the dialog). A page's call waits inside the
// dialog's own loop: the answers come from a timer, which runs in that loop.
// Threads: the GUI thread; the object lives while the page asks.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XTestInput.h"
#include "other/appmessagebox.h"
#include "ui_appmessagebox.h"

namespace testsupport {

// The player's click in the middle of `w`, where the X server has its
// window; false when the server cannot place that window.
inline bool ClickOnWidget(XTestInput& input, QWidget* w) {
    int x = 0, y = 0;
    if (!input.Origin(w->window()->winId(), &x, &y)) return false;
    const QPoint at = w->mapTo(w->window(), QPoint(w->width() / 2, w->height() / 2));
    input.Click(x + at.x(), y + at.y());
    return true;
}

class PageDialogPlayer {
public:
    struct Answer {
        bool ok;           // OK (open) or Cancel
        std::string type;  // typed first: a prompt's text, a file dialog's file name
    };
    // What showed: a question's text and text format, whether it asked for
    // a text; "file dialog" for a file dialog.
    struct Shown {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        bool input = false;
        Qt::WindowModality modality = Qt::NonModal;
        QWindow* over = nullptr;  // its transient parent
    };

    explicit PageDialogPlayer(std::vector<Answer> answers) : m_answers(std::move(answers)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(50);
    }

    std::vector<Shown> shown;

private:
    static bool Exposed(QWidget* w) { return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed(); }
    void click(QWidget* w) { ClickOnWidget(m_input, w); }
    void tick() {
        if (m_current && m_current->isVisible()) {
            // A question still open 10 s after its answer took no click
            // where it showed (its buttons moved after it was exposed, say):
            // the test fails, and the box is closed so that the page's call
            // returns; the test would otherwise wait in its loop for good.
            if (auto* box = qobject_cast<AppMessageBox*>(m_current.data())) {
                if (++m_ticks == 200) {
                    ADD_FAILURE() << "a question stayed open 10 s after its answer: "
                                  << box->form()->labInfo->text().toStdString();
                    box->reject();
                }
                return;
            }
            // A file name typed: its completion list first closed (Escape),
            // then Return opens the file, each once the last key was taken.
            auto* dialog = qobject_cast<QFileDialog*>(m_current.data());
            if (!dialog || !m_confirmFile || ++m_ticks % 6 != 0) return;
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            const bool listed =
                name && name->completer() && name->completer()->popup() && name->completer()->popup()->isVisible();
            m_input.Key(listed ? XK_Escape : XK_Return);
            return;
        }
        m_confirmFile = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!Exposed(w)) continue;
            if (auto* box = qobject_cast<AppMessageBox*>(w)) {
                if (!box->form()->btnCancel->isVisible()) continue;  // a notice, not a question
                if (m_next >= m_answers.size()) {
                    // One question more than the test expects: it fails, and
                    // the box is closed, as above.
                    ADD_FAILURE() << "a question beyond the answers: " << box->form()->labInfo->text().toStdString();
                    box->reject();
                    return;
                }
                const Answer& a = m_answers[m_next];
                auto* line = box->findChild<QLineEdit*>();
                shown.push_back({box->form()->labInfo->text(), box->form()->labInfo->textFormat(), line != nullptr,
                                 box->windowModality(), box->windowHandle()->transientParent()});
                answer(box, a);
                m_ticks = 0;
            } else if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                if (m_next >= m_answers.size()) continue;
                const Answer& a = m_answers[m_next];
                shown.push_back({"file dialog", Qt::PlainText, true, dialog->windowModality(),
                                 dialog->windowHandle()->transientParent()});
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                if (name) click(name);
                if (a.ok) {
                    m_input.Type(a.type);
                    m_confirmFile = true;
                    m_ticks = 0;
                } else {
                    m_input.Key(XK_Escape);
                }
            } else {
                continue;
            }
            m_current = w;
            ++m_next;
            return;
        }
    }

    // Types a prompt's text (all of the line replaced) and clicks the button.
    void answer(AppMessageBox* box, const Answer& a) {
        if (auto* line = box->findChild<QLineEdit*>()) {
            click(line);
            m_input.Key(XK_a, XK_Control_L);
            m_input.Type(a.type);
        }
        click(a.ok ? box->form()->btnOk : box->form()->btnCancel);
    }

    std::vector<Answer> m_answers;
    size_t m_next = 0;
    QPointer<QWidget> m_current;
    bool m_confirmFile = false;  // a file name typed, not yet opened
    int m_ticks = 0;
    XTestInput m_input;
    QTimer m_timer;
};

}  // namespace testsupport
