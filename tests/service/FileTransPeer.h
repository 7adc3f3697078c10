// The game machine's side of the clipboard and file-transfer packets (data
// channel module 9), written apart from the session library's own reader
// and builders so that each checks the other: it builds the announcements a
// game machine sends (text, kind 2; a file list, kind 0, with its MD5
// trailer), answers data requests (0xA2) for the files it announced, and
// builds the data requests it sends for the client's files.
//
// Layouts (big-endian): announce A3 09 98 | kind | u32 length | kind 2:
// UTF-16LE text; kind 0: u16 count, entries (u32 attributes, u32 time high,
// u32 time low, u32 size high, u32 size low, u16 name length, name), u16
// base length, base | 8 bytes: the first 8 of the MD5 of all before.
// Data request A3 09 A2 | u64 offset | u16 transfer id | u16 length | path.
// Data reply A3 09 99 | u16 transfer id | u16 length | path | u64 size |
// u64 offset | u8 status (0 data, 1 refused) | with 0: u32 length, data.
//
// Threads: the builders are pure; the served files take the object's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kqservice {

class FileTransPeer {
public:
    struct RemoteFile {
        std::string name;  // relative to the base, "\" inside folders
        bool folder = false;
        std::string content;
    };

    static constexpr size_t kReplyMax = 61440;
    static constexpr size_t kUncompressedMax = 10240;

    // Text as UTF-8; false when it is not valid UTF-8.
    static bool BuildTextAnnounce(const std::string& utf8, std::vector<uint8_t>* out);
    // False when the packet would pass 10240 bytes (kind 4 is not made here).
    static bool BuildFileAnnounce(const std::string& base, const std::vector<RemoteFile>& files,
                                  std::vector<uint8_t>* out);
    static void BuildDataRequest(uint64_t offset, uint16_t transferId, const std::string& path,
                                 std::vector<uint8_t>* out);

    // The files that data requests are answered for: base + name (besides
    // the ones served before when keepEarlier is set).
    void Serve(const std::string& base, const std::vector<RemoteFile>& files, bool keepEarlier = false);
    // The reply to one received message when it is a data request (true);
    // false for any other message.
    bool Answer(const std::vector<uint8_t>& message, std::vector<uint8_t>* reply);
    size_t DataRequests() const;
    // Data requests for one path (base + name), and for one offset of it.
    size_t DataRequestsFor(const std::string& path) const;
    size_t DataRequestsFor(const std::string& path, uint64_t offset) const;

private:
    mutable std::mutex m_lock;
    // Shared, not copied per request: a reply takes 61440 bytes of a file
    // that may be hundreds of MiB.
    std::map<std::string, std::shared_ptr<const std::string>> m_files;
    size_t m_requests = 0;
    std::map<std::string, size_t> m_requestsFor;
    std::map<std::pair<std::string, uint64_t>, size_t> m_requestsAt;
};

}  // namespace kqservice
