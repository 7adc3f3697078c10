/*
 * Builds clipboard and file-transfer packets as byte vectors and answers data requests from files
 * held in memory. The builders share Put for big-endian fields, and both announcements end with
 * Seal, which must run last because it hashes all bytes before it. Serve fills the path map that
 * Answer looks up, and Answer also keeps the counters behind the DataRequests calls; all of these
 * take the one lock.
 */
#include "FileTransPeer.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/UnicodeConverter.h>

#include <algorithm>

namespace kqservice {

namespace {

// Appends the lowest `bytes` bytes of value, high byte first: 0x0102 in 2 bytes gives 01 02.
// Higher bits are dropped silently.
void Put(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Does no bounds check: the caller must know that at + bytes lies within the vector.
uint64_t Get(const std::vector<uint8_t>& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | in[at + i];
    return v;
}

// Only the first 8 of the digest's 16 bytes are appended, so a reader has to hash everything
// except the last 8 bytes.
void Seal(std::vector<uint8_t>* out) {
    Poco::MD5Engine md5;
    md5.update(out->data(), out->size());
    const Poco::DigestEngine::Digest& digest = md5.digest();
    out->insert(out->end(), digest.begin(), digest.begin() + 8);
}

// Poco's iterator yields a negative value for a malformed sequence, which is what the loop looks
// for.
bool ValidUtf8(const std::string& text) {
    Poco::UTF8Encoding utf8;
    Poco::TextIterator it(text, utf8), end(text);
    for (; it != end; ++it)
        if (*it < 0) return false;
    return true;
}

}  // namespace

bool FileTransPeer::BuildTextAnnounce(const std::string& utf8, std::vector<uint8_t>* out) {
    out->clear();
    if (!ValidUtf8(utf8)) return false;
    Poco::UTF16String wide;
    Poco::UnicodeConverter::convert(utf8, wide);
    *out = {0xA3, 0x09, 0x98, 0x02};
    // The length counts bytes, not UTF-16 units; a character outside the basic plane is a
    // surrogate pair and counts 4.
    Put(out, wide.size() * 2, 4);
    for (auto unit : wide) {
        // Text goes low byte first, unlike the numeric fields, so it cannot go through Put.
        out->push_back(static_cast<uint8_t>(unit & 0xFF));
        out->push_back(static_cast<uint8_t>(unit >> 8));
    }
    Seal(out);
    return true;
}

bool FileTransPeer::BuildFileAnnounce(const std::string& base, const std::vector<RemoteFile>& files,
                                      std::vector<uint8_t>* out) {
    out->clear();
    std::vector<uint8_t> entries;
    for (const RemoteFile& f : files) {
        Put(&entries, f.folder ? 0x10 : 0x20, 4);
        Put(&entries, 0, 8);  // write time
        // Content set on a folder is ignored, so its entry always states size 0.
        const uint64_t size = f.folder ? 0 : f.content.size();
        Put(&entries, size >> 32, 4);
        Put(&entries, size & 0xFFFFFFFFu, 4);
        Put(&entries, f.name.size(), 2);
        entries.insert(entries.end(), f.name.begin(), f.name.end());
    }
    *out = {0xA3, 0x09, 0x98, 0x00};
    Put(out, entries.size(), 4);
    Put(out, files.size(), 2);
    out->insert(out->end(), entries.begin(), entries.end());
    Put(out, base.size(), 2);
    out->insert(out->end(), base.begin(), base.end());
    Seal(out);
    // Checked after sealing, so the 8 digest bytes count towards the limit. The limit also keeps
    // the 16-bit count and length fields exact: a value too big for one of them would need a
    // packet far beyond 10240 bytes.
    if (out->size() > kUncompressedMax) {
        out->clear();
        return false;
    }
    return true;
}

void FileTransPeer::BuildDataRequest(uint64_t offset, uint16_t transferId, const std::string& path,
                                     std::vector<uint8_t>* out) {
    *out = {0xA3, 0x09, 0xA2};
    Put(out, offset, 8);
    Put(out, transferId, 2);
    Put(out, path.size(), 2);
    out->insert(out->end(), path.begin(), path.end());
}

// Each content is copied once into a new shared string. Serving a path again swaps the pointer,
// and a reply being built from the earlier string is unaffected.
void FileTransPeer::Serve(const std::string& base, const std::vector<RemoteFile>& files, bool keepEarlier) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!keepEarlier) m_files.clear();
    for (const RemoteFile& f : files)
        if (!f.folder) m_files[base + f.name] = std::make_shared<const std::string>(f.content);
}

bool FileTransPeer::Answer(const std::vector<uint8_t>& message, std::vector<uint8_t>* reply) {
    // The fixed part is 3 + 8 + 2 + 2 = 15 bytes; testing the size first keeps the index and Get
    // reads below in range.
    if (message.size() < 15 || message[0] != 0xA3 || message[1] != 0x09 || message[2] != 0xA2) return false;
    const uint64_t offset = Get(message, 3, 8);
    const uint16_t transferId = static_cast<uint16_t>(Get(message, 11, 2));
    const size_t length = static_cast<size_t>(Get(message, 13, 2));
    if (15 + length != message.size()) return false;
    const std::string path(message.begin() + 15, message.end());
    std::shared_ptr<const std::string> file;
    {
        // The lock covers just the counting and the lookup. The shared pointer keeps the content
        // alive while it is copied without the lock, even if Serve clears the map meanwhile.
        // Requests that end up refused are counted as well.
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_requests;
        ++m_requestsFor[path];
        ++m_requestsAt[{path, offset}];
        auto it = m_files.find(path);
        if (it != m_files.end()) file = it->second;
    }
    const bool have = file != nullptr;
    static const std::string kNone;
    const std::string& content = have ? *file : kNone;
    *reply = {0xA3, 0x09, 0x99};
    Put(reply, transferId, 2);
    Put(reply, path.size(), 2);
    reply->insert(reply->end(), path.begin(), path.end());
    // An offset equal to the size is not refused: for 3 bytes, offset 3 gives status 0 with no
    // data, offset 4 a refusal.
    if (!have || offset > content.size()) {
        Put(reply, 0, 8);
        Put(reply, offset, 8);
        reply->push_back(1);
        return true;
    }
    // The test above keeps this subtraction from wrapping. A 70000-byte file gives 61440 bytes at
    // offset 0 and the last 8560 at offset 61440.
    const size_t n = std::min(kReplyMax, content.size() - static_cast<size_t>(offset));
    Put(reply, content.size(), 8);
    Put(reply, offset, 8);
    reply->push_back(0);
    Put(reply, n, 4);
    reply->insert(reply->end(), content.begin() + static_cast<std::ptrdiff_t>(offset),
                  content.begin() + static_cast<std::ptrdiff_t>(offset + n));
    return true;
}

size_t FileTransPeer::DataRequests() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

size_t FileTransPeer::DataRequestsFor(const std::string& path, uint64_t offset) const {
    std::lock_guard<std::mutex> lock(m_lock);
    // find, unlike operator[], adds no entry for a path and offset never asked for.
    auto it = m_requestsAt.find({path, offset});
    return it == m_requestsAt.end() ? 0 : it->second;
}

size_t FileTransPeer::DataRequestsFor(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_requestsFor.find(path);
    return it == m_requestsFor.end() ? 0 : it->second;
}

}  // namespace kqservice
