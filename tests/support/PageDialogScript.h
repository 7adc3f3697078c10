// The page's side of the page-dialog tests of the portal and the H5 game: a
// button whose clicks ask the page's own dialogs, what the player answers
// (with PageDialogPlayer) and what must have shown. Header only.
//
// The button's first two clicks each ask a question, confirm('<b>sure?</b>'),
// then a prompt, prompt('<i>name?</i>', 'x'), and push "<confirm>:<prompt>"
// to window.answers; every later click shows an alert with AlertSaid() and
// then sets window.afterAlert. Threads: the GUI thread.
#pragma once

#include <QString>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

#include "PageDialogPlayer.h"

namespace testsupport {

// The alert's text: markup, a path, 4,000 characters without a space, a
// line break and a control character.
inline QString AlertSaid() { return "<b>x</b> <img src=\"/etc/hostname\"> " + QString(4000, 'W') + "\nline2\x07"; }

// The script that adds the button, styled by `css` (a style text of its
// own, without quotes), to the page; its value is the button's place in
// the page: [left, top, width, height].
inline QString AskingButtonScript(const QString& css) {
    return "(function(){const b = document.createElement('button'); b.id = 'ask';"
           "window.answers = []; window.clicks = 0;"
           "b.style.cssText = '" +
           css +
           "';"
           "b.addEventListener('click', () => {"
           "  if (window.clicks++ < 2) {"
           "    const c = confirm('<b>sure?</b>');"
           "    const p = prompt('<i>name?</i>', 'x');"
           "    window.answers.push(String(c) + ':' + String(p));"
           "    return;"
           "  }"
           // AlertSaid()
           "  alert('<b>x</b> <img src=\"/etc/hostname\"> ' + 'W'.repeat(4000) + '\\nline2\\x07');"
           "  window.afterAlert = true;"
           "});"
           "document.body.appendChild(b);"
           "const r = b.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];})()";
}

// The player's answers to the two rounds: OK to both (the prompt's text
// typed over its default), then Cancel to both.
inline std::vector<PageDialogPlayer::Answer> AskingAnswers() {
    return {{true, ""}, {true, "ok7"}, {false, ""}, {false, "no"}};
}

// What the page's window.answers.join(',') holds after those answers.
inline const char* AskingAnswered() { return "true:ok7,false:null"; }

// The two rounds showed a question and a prompt each, the page's texts as
// plain text, each a dialog of `over` and modal to it alone.
inline void ExpectAskedTwice(const std::vector<PageDialogPlayer::Shown>& shown, QWindow* over) {
    ASSERT_EQ(4u, shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(i % 2 == 0 ? "<b>sure?</b>" : "<i>name?</i>", shown[i].text.toStdString()) << i;
        EXPECT_EQ(Qt::PlainText, shown[i].format) << i;
        EXPECT_EQ(i % 2 == 1, shown[i].input) << i;
        EXPECT_EQ(Qt::WindowModal, shown[i].modality) << i;
        EXPECT_EQ(over, shown[i].over) << i;
    }
}

}  // namespace testsupport
