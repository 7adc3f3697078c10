/*
 * Presents a remote file as a stream whose changing state is a position and a finished flag. Read
 * hands the position to the reader as the offset and moves it on by the bytes received, so reads
 * in a row walk through the file, while Seek chooses where the next one starts. Seeking back does
 * not clear the finished flag.
 */
#include "filetrans/FileIStream.h"

#include <algorithm>
#include <utility>

CFileIStream::CFileIStream(const std::string& name, const std::string& base, bool folder, uint64_t size,
                           const std::string& target, uint32_t tag, uint16_t transferId, Reader reader)
    : m_name(name),
      m_base(base),
      m_folder(folder),
      m_size(size),
      m_target(target),
      m_tag(tag),
      m_transferId(transferId),
      m_reader(std::move(reader)) {}

int32_t CFileIStream::Read(void* buffer, uint32_t count, uint32_t* read) {
    if (read != nullptr) *read = 0;
    if (buffer == nullptr) return kInvalidPointer;
    if (m_finished || m_size == 0 || m_folder) return kOk;
    if (!m_reader) {
        m_finished = true;
        return kOk;
    }
    bool finished = false;
    const unsigned n = m_reader(m_transferId, m_target, m_tag, RemotePath(), static_cast<uint8_t*>(buffer), count,
                                m_position, &finished);
    // The clamp keeps the position and the reported count within what the caller asked for.
    const uint32_t got = std::min<uint32_t>(n, count);
    // Bytes that arrive together with the end are still delivered; the next read gives 0.
    if (finished) m_finished = true;
    m_position += got;
    if (read != nullptr) *read = got;
    return kOk;
}

int32_t CFileIStream::Write(const void* buffer, uint32_t, uint32_t*) {
    return buffer == nullptr ? kInvalidPointer : kNotImplemented;
}

int32_t CFileIStream::Seek(int64_t move, int origin, uint64_t* position) {
    switch (origin) {
    case kSeekSet:
        m_position = static_cast<uint64_t>(move);
        break;
    case kSeekCur:
        // Unsigned wrap-around lets a negative move go back: 100 moved by -10 gives 90.
        m_position += static_cast<uint64_t>(move);
        break;
    case kSeekEnd:
        m_position = m_size + static_cast<uint64_t>(move);
        break;
    // An unknown origin leaves the position as it was and still reports it.
    default:
        break;
    }
    if (position != nullptr) *position = m_position;
    return kOk;
}

int32_t CFileIStream::CopyTo(uint64_t count, uint64_t* read, uint64_t* written) const {
    const uint64_t size = m_folder ? 0 : m_size;
    if (read != nullptr) *read = static_cast<uint32_t>(std::min(count, size));
    if (written != nullptr) *written = 0;
    return kOk;
}

int32_t CFileIStream::Stat(int flag, uint64_t* size, std::string* name) const {
    // Tested before the flag, so a null size decides the result even when the flag is bad too.
    if (size == nullptr) return kInvalidPointer;
    if (flag != 0 && flag != 1) return kInvalidFlag;
    *size = m_size;
    if (name != nullptr) *name = flag == 0 ? "Memory IStream" : std::string();  // text fixed by the design
    return kOk;
}
