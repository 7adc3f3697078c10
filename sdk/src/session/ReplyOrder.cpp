/*
 * Matches replies to requests through one queue kept in sending order. Sent appends, Answered and
 * Withdraw remove, and the calls that take a time first drop expired entries, so an old request
 * can neither match a reply nor count as owed there.
 */
#include "ReplyOrder.h"

#include <algorithm>

constexpr std::chrono::seconds CReplyOrder::kOwedLimit;
constexpr size_t CReplyOrder::kMaxOwed;

uint64_t CReplyOrder::Sent(const std::string& replyId, const std::string& key, uint64_t game, TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ForgetExpired(now);
    if (m_owed.size() >= kMaxOwed) m_owed.pop_front();
    const uint64_t ticket = m_nextTicket++;
    m_owed.push_back(Request{ticket, replyId, key, game, now});
    return ticket;
}

void CReplyOrder::Withdraw(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A ticket already answered or expired matches nothing, and the queue stays as it is.
    m_owed.erase(
        std::remove_if(m_owed.begin(), m_owed.end(), [ticket](const Request& r) { return r.ticket == ticket; }),
        m_owed.end());
}

bool CReplyOrder::Answered(const std::string& replyId, const std::string& key, TimePoint now, uint64_t* game) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ForgetExpired(now);
    const auto answered = std::find_if(m_owed.begin(), m_owed.end(),
                                       [&](const Request& r) { return r.replyId == replyId && r.key == key; });
    if (answered == m_owed.end()) return false;
    *game = answered->game;
    // The same machine's requests before it stay unanswered.
    const auto end = std::next(answered);
    // The range ends just past the match, so the match goes too. With A start, B start, A stop, A
    // start owed, A's stop reply removes the first and third; B's start and A's later start stay.
    m_owed.erase(std::remove_if(m_owed.begin(), end, [&](const Request& r) { return r.key == key; }), end);
    return true;
}

bool CReplyOrder::Owes(const std::string& replyId, const std::string& key, uint64_t game, TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ForgetExpired(now);
    return std::any_of(m_owed.begin(), m_owed.end(),
                       [&](const Request& r) { return r.replyId == replyId && r.key == key && r.game == game; });
}

size_t CReplyOrder::Owed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_owed.size();
}

// A request sent at 0 s is dropped at exactly 20 s.
void CReplyOrder::ForgetExpired(TimePoint now) {
    // Sent in order: the oldest are at the front. A clock a test set back
    // keeps them.
    while (!m_owed.empty() && now - m_owed.front().sent >= kOwedLimit) m_owed.pop_front();
}
