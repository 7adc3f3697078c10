// What a server of the local service received, kept for tests to read within
// a number of records and a number of bytes: when either would be passed the
// oldest records go first. The newest record is always kept, however large,
// so a test still reads what it just sent. Not thread-safe: the server's
// mutex guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace kqservice {

template <typename Record>
class RecordRing {
public:
    static constexpr size_t kDefaultMaxRecords = 4096;
    static constexpr size_t kDefaultMaxBytes = 64 * 1024 * 1024;

    // New limits (at least one record), applied at once.
    void SetLimits(size_t maxRecords, size_t maxBytes) {
        m_maxRecords = maxRecords == 0 ? 1 : maxRecords;
        m_maxBytes = maxBytes;
        Trim();
    }
    // Keeps `record`, which counts as `bytes` against the byte limit.
    void Add(Record record, size_t bytes) {
        m_records.emplace_back(std::move(record), bytes);
        m_bytes += bytes;
        ++m_added;
        Trim();
    }
    void Clear() {
        m_records.clear();
        m_bytes = 0;
    }
    size_t Size() const { return m_records.size(); }
    // How many records were ever added (Clear does not count back).
    size_t Added() const { return m_added; }
    // The newest record; null when none is kept.
    const Record* Newest() const { return m_records.empty() ? nullptr : &m_records.back().first; }

    // Calls f(record) for each record, oldest first.
    template <typename F>
    void ForEach(F f) const {
        for (const auto& r : m_records) f(r.first);
    }
    std::vector<Record> All() const {
        std::vector<Record> out;
        out.reserve(m_records.size());
        for (const auto& r : m_records) out.push_back(r.first);
        return out;
    }

private:
    void Trim() {
        while (m_records.size() > 1 && (m_records.size() > m_maxRecords || m_bytes > m_maxBytes)) {
            m_bytes -= m_records.front().second;
            m_records.pop_front();
        }
    }

    std::deque<std::pair<Record, size_t>> m_records;
    size_t m_bytes = 0;
    size_t m_added = 0;
    size_t m_maxRecords = kDefaultMaxRecords;
    size_t m_maxBytes = kDefaultMaxBytes;
};

}  // namespace kqservice
