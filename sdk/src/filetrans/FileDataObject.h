// CFileDataObject: what a remote announcement offers to the desktop's shell,
// as the portable core of the shell's data object: the formats offered, the
// file-group descriptor block of a remote file list, the text of a remote
// text in the formats asked for, and a stream (CFileIStream) per file.
//
// Descriptor block: a u32 count, then count records of 592 bytes, all
// little-endian (the shell's FILEDESCRIPTORW):
//   0 u32 flags (0x4044 a folder, 0x4064 a file: attributes, size, progress
//   and, for files, write time) | 4 16 class id, 20 8 size, 28 8 point: 0 |
//   36 u32 attributes | 40 u64 creation, 48 u64 last access: 0 |
//   56 u32 write time low, 60 u32 write time high | 64 u32 size high |
//   68 u32 size low | 72 520 name: UTF-16LE, at most 259 units and a 0
// The count is the one announced; records past the entries read stay zero.
//
// Text formats by the system's language id: the Chinese ids (0x0404,
// 0x0804, 0x0C04, 0x1004) get CF_TEXT (code page 936), CF_OEMTEXT,
// CF_LOCALE, CF_DIBV5, 0xC3AC, 0xC3AD, 0xC1BA, CF_UNICODETEXT; any other id
// 0xC009, CF_UNICODETEXT, 0xC0C4, 0xC013, CF_LOCALE. CF_TEXT gives the text
// in code page 936, every other offered format the UTF-16LE text; both end
// in 10 zero bytes.
//
// Threads: made on one thread, then read by any one thread at a time. It
// holds no lock; streams it makes own copies of what they need.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileTransPackets.h"
#include "filetrans/FileIStream.h"

class CFileDataObject {
public:
    static constexpr size_t kDescriptorSize = 592;
    static constexpr uint32_t kFolderFlags = 0x4044;
    static constexpr uint32_t kFileFlags = 0x4064;
    static constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);  // E_INVALIDARG
    static constexpr int32_t kBadFormat = static_cast<int32_t>(0x80040064u);   // DV_E_FORMATETC

    // Clipboard format numbers (the two names are registered ones on the desktop).
    enum : uint32_t {
        kText = 1,
        kOemText = 7,
        kUnicodeText = 13,
        kLocale = 16,
        kDibV5 = 17,
        kFileGroupDescriptor = 0x10001,  // "FileGroupDescriptorW"
        kFileContents = 0x10002,         // "FileContents"
    };

    // A file-list object (its descriptor block) or a text object (UTF-16LE).
    static CFileDataObject ForFileList(const filetranspkt::T_FileList& list, uint32_t announcedCount);
    static CFileDataObject ForText(const std::string& utf16le, uint16_t languageId);

    static void BuildDescriptorBlock(const filetranspkt::T_FileList& list, uint32_t announcedCount,
                                     std::vector<uint8_t>* out);
    static std::vector<uint32_t> TextFormatsFor(uint16_t languageId);

    void SetTarget(const std::string& target, uint32_t tag) {
        m_target = target;
        m_tag = tag;
    }
    void SetBaseDir(const std::string& base) { m_base = base; }

    const std::vector<uint32_t>& Formats() const { return m_formats; }
    bool Offers(uint32_t format) const;
    uint32_t FileCount() const { return m_count; }
    const std::vector<uint8_t>& DescriptorBlock() const { return m_block; }

    // The text in an offered text format; kBadFormat for any other.
    int32_t GetText(uint32_t format, std::string* out) const;
    // The stream of the file at index, with the next transfer id of the
    // process; kInvalidArg outside [0, count).
    int32_t GetStream(int64_t index, CFileIStream::Reader reader, std::unique_ptr<CFileIStream>* out) const;

private:
    std::vector<uint32_t> m_formats;
    std::vector<uint8_t> m_block;
    uint32_t m_count = 0;
    std::string m_text;
    std::string m_base;
    std::string m_target;
    uint32_t m_tag = 0;
};
