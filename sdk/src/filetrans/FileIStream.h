// CFileIStream: the stream of one remote file as the desktop's shell reads a
// pasted file: reads pull the file's bytes from the game machine through a
// reader (the manager's ReadRemoteFile), seeks move the position. The
// portable core of the shell's stream object; results are the shell's
// HRESULT values.
//
// The remote path is the base folder followed by the entry's name. A stream
// of a folder or of an empty file answers every read with 0 bytes and asks
// nothing; once a read reports the end (or gives up) the stream is finished
// and every later read answers 0 bytes.
//
// Threads: one thread at a time (the shell's paste worker); the reader runs
// on that thread and may block while the game machine answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CFileIStream {
public:
    // HRESULT values, fixed by the design.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kInvalidPointer = static_cast<int32_t>(0x80030009u);   // STG_E_INVALIDPOINTER
    static constexpr int32_t kInvalidFunction = static_cast<int32_t>(0x80030001u);  // STG_E_INVALIDFUNCTION
    static constexpr int32_t kInvalidFlag = static_cast<int32_t>(0x800300FFu);      // STG_E_INVALIDFLAG
    static constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);   // E_NOTIMPL

    // Seek origins (STREAM_SEEK_SET, _CUR, _END).
    enum { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

    // Reads up to capacity bytes of path from offset; *finished at the end
    // of the file or when it gave up. Null when there is no manager: every
    // read then finishes the stream with 0 bytes.
    using Reader =
        std::function<unsigned(uint16_t transferId, const std::string& target, uint32_t tag, const std::string& path,
                               uint8_t* buffer, uint32_t capacity, uint64_t offset, bool* finished)>;

    CFileIStream(const std::string& name, const std::string& base, bool folder, uint64_t size,
                 const std::string& target, uint32_t tag, uint16_t transferId, Reader reader);

    int32_t Read(void* buffer, uint32_t count, uint32_t* read);
    int32_t Write(const void* buffer, uint32_t count, uint32_t* written);
    int32_t Seek(int64_t move, int origin, uint64_t* position);
    // Copies nothing; reports as read the smaller of count and the file's
    // size (truncated to 32 bits, 0 for a folder) and 0 as written.
    int32_t CopyTo(uint64_t count, uint64_t* read, uint64_t* written) const;
    // The size, and the name the stream reports: "Memory IStream" for flag
    // 0, none for flag 1 (STATFLAG_NONAME); kInvalidFlag for any other.
    int32_t Stat(int flag, uint64_t* size, std::string* name) const;

    uint64_t Position() const { return m_position; }
    uint64_t Size() const { return m_size; }
    uint16_t TransferId() const { return m_transferId; }
    std::string RemotePath() const { return m_base + m_name; }
    bool Finished() const { return m_finished; }

private:
    std::string m_name;
    std::string m_base;
    bool m_folder;
    uint64_t m_size;
    std::string m_target;
    uint32_t m_tag;
    uint16_t m_transferId;
    Reader m_reader;
    uint64_t m_position = 0;
    bool m_finished = false;
};
