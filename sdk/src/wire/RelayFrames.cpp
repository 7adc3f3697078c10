/*
 * Builds and reads length-prefixed relay frames, and makes the failure report for a packet that
 * was not passed on. BuildRelayFrame keeps the same size and target limits that ReadRelayFrame
 * checks, so a frame built here is accepted when read back whole. The frame header is
 * little-endian, while the numbers inside the file-transfer packets are read as big-endian, hence
 * the two sets of byte helpers.
 */
#include "RelayFrames.h"

#include "FileTransPackets.h"

namespace relayframe {

namespace {

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
void PutLe32(std::vector<uint8_t>* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Each byte is widened before its shift, so a top byte of 0x80 or more doesn't overflow a signed
// int.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Highest byte first: 01 2C gives 300.
uint16_t FrameBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

bool BuildRelayFrame(uint32_t tag, const std::string& target, const uint8_t* payload, size_t length,
                     std::vector<uint8_t>* out) {
    out->clear();
    if (target.size() > kTargetMax || (length > 0 && payload == nullptr)) return false;
    // A 12-byte target with a 100-byte payload gives 9 + 12 + 100 = 121.
    const size_t total = kHeaderSize + target.size() + length;
    if (total > kRelayFrameMax) return false;
    PutLe32(out, static_cast<uint32_t>(total));
    PutLe32(out, tag);
    out->push_back(static_cast<uint8_t>(target.size()));
    out->insert(out->end(), target.begin(), target.end());
    if (length > 0) out->insert(out->end(), payload, payload + length);
    return true;
}

bool RelayFrameTotal(const uint8_t first[4], uint32_t* total) {
    *total = Le32(first);
    return *total >= kHeaderSize && *total <= kRelayFrameMax;
}

bool ReadRelayFrame(const uint8_t* data, size_t size, T_RelayFrame* out) {
    *out = T_RelayFrame();
    if (data == nullptr || size < kHeaderSize) return false;
    uint32_t total = 0;
    // The sizes must match exactly, so a buffer that also holds the start of the next frame is
    // refused.
    if (!RelayFrameTotal(data, &total) || total != size) return false;
    const size_t nameLength = data[8];
    // The subtraction can't wrap, because size was checked against the header size above.
    if (nameLength > kTargetMax || nameLength > size - kHeaderSize) return false;
    out->tag = Le32(data + 4);
    out->target.assign(reinterpret_cast<const char*>(data + kHeaderSize), nameLength);
    out->payloadLength = size - kHeaderSize - nameLength;
    out->payload = out->payloadLength > 0 ? data + kHeaderSize + nameLength : nullptr;
    return true;
}

bool BuildRelayFailure(const uint8_t* packet, size_t length, std::vector<uint8_t>* out) {
    out->clear();
    if (packet == nullptr || length < 3 || packet[0] != filetranspkt::kMark || packet[1] != filetranspkt::kModule)
        return false;
    const uint8_t op = packet[2];
    if (op == filetranspkt::kOpData || op == filetranspkt::kOpRequestFile) {
        // Seven bytes cover the two numbers at offsets 3 and 5; the request-data case below needs
        // 15 for the one at 13.
        if (length < 7) return false;
        const uint16_t first = FrameBe16(packet + 3), second = FrameBe16(packet + 5);
        if (op == filetranspkt::kOpData) return filetranspkt::BuildEnd(first, second, "end", out);
        filetranspkt::BuildStatus(filetranspkt::kStatusRelayFailed, first, second, out);
        return true;
    }
    if (op == filetranspkt::kOpRequestData) {
        if (length < 15) return false;
        filetranspkt::BuildStatus(filetranspkt::kStatusRelayFailed, FrameBe16(packet + 3), FrameBe16(packet + 13), out);
        return true;
    }
    return false;
}

}  // namespace relayframe
