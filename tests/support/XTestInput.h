// What a player does, sent through the X server with XTest: pointer motion
// and clicks at screen points, key presses and typed ASCII text. The events
// go to whatever window the X server gives them (the pointer's, the focus
// window), exactly as a real mouse and keyboard's would. Header only.
//
// Threads: the creating thread only; one display connection of its own.
// Every call flushes: the server takes this object's events in the order
// they were sent, but not in order with what other connections send (a
// test's own display, another XTestInput). Keys and buttons still held when
// the object goes are released.
#pragma once

// After everything that names None, Bool or Status.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <set>
#include <string>

namespace testsupport {

class XTestInput {
public:
    XTestInput() : m_dpy(XOpenDisplay(nullptr)) {}
    ~XTestInput() {
        if (!m_dpy) return;
        for (unsigned button : m_buttons) XTestFakeButtonEvent(m_dpy, button, False, 0);
        for (KeyCode code : m_held) XTestFakeKeyEvent(m_dpy, code, False, 0);
        XFlush(m_dpy);
        XCloseDisplay(m_dpy);
    }
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    bool ok() const { return m_dpy != nullptr; }

    // Where the X server has the top-left corner of `window` on the screen
    // (a window manager may have moved it since its program last heard).
    bool Origin(unsigned long window, int* x, int* y) {
        Window child = 0;
        return XTranslateCoordinates(m_dpy, static_cast<Window>(window), DefaultRootWindow(m_dpy), 0, 0, x, y,
                                     &child) != 0;
    }

    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(m_dpy, -1, x, y, 0);
        XFlush(m_dpy);
    }
    void Click(int x, int y, unsigned button = 1) {
        XTestFakeMotionEvent(m_dpy, -1, x, y, 0);
        XTestFakeButtonEvent(m_dpy, button, True, 0);
        XTestFakeButtonEvent(m_dpy, button, False, 0);
        XFlush(m_dpy);
    }
    // A button held down (Press) and let go (Release) where the pointer is:
    // a drag is Press, MoveTo steps, Release. Sent on this object's
    // connection like its keys, so the X server takes them in the order
    // they were sent; a button sent on another connection may reach it
    // before a key held here (an Alt+drag without its Alt).
    void Press(unsigned button = 1) {
        XTestFakeButtonEvent(m_dpy, button, True, 0);
        m_buttons.insert(button);
        XFlush(m_dpy);
    }
    void Release(unsigned button = 1) {
        XTestFakeButtonEvent(m_dpy, button, False, 0);
        m_buttons.erase(button);
        XFlush(m_dpy);
    }
    void Down(KeySym sym) { Send(sym, true); }
    void Up(KeySym sym) { Send(sym, false); }
    // A press and release of `sym`, with `modifier` (a key sym, 0 for none)
    // held around it.
    void Key(KeySym sym, KeySym modifier = 0) {
        if (modifier) Down(modifier);
        Down(sym);
        Up(sym);
        if (modifier) Up(modifier);
    }
    // Letters, digits, spaces and "/.-", typed one key at a time (capitals
    // with Shift).
    void Type(const std::string& text) {
        for (char c : text) {
            if (c == ' ') {
                Key(XK_space);
            } else if (c >= 'A' && c <= 'Z') {
                Key(XK_a + (c - 'A'), XK_Shift_L);
            } else if (c >= 'a' && c <= 'z') {
                Key(XK_a + (c - 'a'));
            } else if (c >= '0' && c <= '9') {
                Key(XK_0 + (c - '0'));
            } else if (c == '/') {
                Key(XK_slash);
            } else if (c == '.') {
                Key(XK_period);
            } else if (c == '-') {
                Key(XK_minus);
            }
        }
    }

private:
    void Send(KeySym sym, bool press) {
        const KeyCode code = XKeysymToKeycode(m_dpy, sym);
        if (code == 0) return;
        XTestFakeKeyEvent(m_dpy, code, press ? True : False, 0);
        if (press) {
            m_held.insert(code);
        } else {
            m_held.erase(code);
        }
        XFlush(m_dpy);
    }

    Display* m_dpy;
    std::set<KeyCode> m_held;
    std::set<unsigned> m_buttons;
};

}  // namespace testsupport
