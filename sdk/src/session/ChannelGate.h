// CChannelGate: one sender's way onto a link whose data channel is still
// opening.
//
// A link's media comes up before its data channel, and meanwhile the link
// refuses data-channel messages. From Hold until Open (or Drop) a sender
// keeps what it would send in a store of its own instead; Open sends what was
// kept and only then lets later messages go straight to the link, so none is
// lost and none overtakes a kept one. Drop ends the wait without sending (the
// link is gone).
//
// The store belongs to the sender and the gate's lock guards it: it is
// touched only in the functions handed to Hold, Offer, Open, Drop and Locked,
// which run under that lock. A message offered while Open runs waits for it
// and then goes after the kept ones.
//
// Threads: any. The functions handed in may call the link (whose sends never
// wait) but nothing that takes the same gate.
#pragma once

#include <atomic>
#include <mutex>

class CChannelGate {
public:
    // Where an offered message goes.
    enum class Route {
        Send,     // straight to the link: the channel is open (or no link waits for it)
        Kept,     // kept in the sender's store until the channel opens
        Refused,  // the store had no room: the message is lost (the keeper logs it)
    };

    // The link starts: messages wait from now on. `clear` empties the store
    // of what an earlier link may have left.
    template <class Clear>
    void Hold(Clear&& clear) {
        std::lock_guard<std::mutex> lock(m_mutex);
        clear();
        m_holding = true;
    }

    // While the channel opens, `keep` (returning true when it kept the
    // message) decides between Kept and Refused; otherwise Send, and the
    // caller sends.
    template <class Keep>
    Route Offer(Keep&& keep) {
        if (!m_holding.load()) return Route::Send;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked again under the lock: once the kept messages have gone,
        // this one goes after them.
        if (!m_holding.load()) return Route::Send;
        return keep() ? Route::Kept : Route::Refused;
    }

    // The channel opened: `send` sends the kept messages, then later ones go
    // straight to the link.
    template <class Send>
    void Open(Send&& send) {
        std::lock_guard<std::mutex> lock(m_mutex);
        send();
        m_holding = false;
    }

    // The link is gone (or the game ends): `clear` drops the kept messages,
    // and messages go straight to the link again.
    template <class Clear>
    void Drop(Clear&& clear) {
        std::lock_guard<std::mutex> lock(m_mutex);
        clear();
        m_holding = false;
    }

    // `look` under the lock (to read the store).
    template <class Look>
    auto Locked(Look&& look) -> decltype(look()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return look();
    }

    bool Holding() const { return m_holding.load(); }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_holding{false};  // changed under m_mutex
};
