/*
 * Gathers decoded input packets by kind and turns them into short log lines on request. Add files
 * each packet under its kind: key events pile up in a list, while the other kinds overwrite a
 * one-line summary. Due builds the lines from that state and resets the counts, so a packet is
 * counted in one line only. Both hold the same mutex, since they share the per-kind records.
 */
#include "InputLog.h"

#include <cstdio>
#include <tuple>

namespace kqservice {

namespace {

// The digits are a minimum padded with zeros, not a cut: 0x1 with two digits gives 0x01, and
// 0x1000 with two stays 0x1000.
std::string Hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return buf;
}

std::string KeyEvent(uint16_t vk, uint8_t down) {
    std::string text = Hex(vk, 2);
    // The virtual-key codes of digits and capital letters equal their ASCII codes, so the code
    // itself is the character to show.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) text += std::string(" '") + static_cast<char>(vk) + "'";
    return text + (down ? " down" : " up");
}

// A quoted, printable excerpt of a text packet (other bytes as \xNN).
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    // Counts bytes of the input, not of the output: 40 unprintable bytes become 160 characters.
    const size_t limit = 40;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        // Unsigned, or a byte from 0x80 up could turn negative and print with its sign extended.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Escaped so that the closing quote stays unmistakable.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            // A line break comes out as \x0A, which keeps the log entry on one line.
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    out += "\"";
    if (text.size() > limit) out += "...";
    return out;
}

}  // namespace

void InputLog::Add(const InputPacket& p) {
    // A resend repeats input already counted, so its keys would be listed twice.
    if (p.resend) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (p.type) {
    case InputPacket::Keyboard: {
        Kind& k = m_kinds[kKeys];
        ++k.packets;
        for (const auto& key : p.keys) {
            // Keeps the first events and only counts the rest, so the list stays bounded however
            // long Due is not called.
            if (k.keys.size() < kMaxKeys) {
                k.keys.push_back(KeyEvent(key.first, key.second));
            } else {
                ++k.moreKeys;
            }
        }
        break;
    }
    case InputPacket::Mouse: {
        Kind& k = m_kinds[kMouse];
        ++k.packets;
        k.latest = "at " + std::to_string(p.x) + "," + std::to_string(p.y) + " buttons " + Hex(p.btn, 2) + " wheel " +
                   std::to_string(p.wheel);
        break;
    }
    case InputPacket::GamePad: {
        Kind& k = m_kinds[kPad];
        ++k.packets;
        k.latest = "player " + std::to_string(p.player) + " buttons " + Hex(p.wButtons, 4) + " triggers " +
                   std::to_string(p.lt) + "," + std::to_string(p.rt) + " sticks " + std::to_string(p.lx) + "," +
                   std::to_string(p.ly) + " " + std::to_string(p.rx) + "," + std::to_string(p.ry);
        break;
    }
    case InputPacket::Touch: {
        Kind& k = m_kinds[kTouch];
        ++k.packets;
        k.latest = std::to_string(p.points.size()) + (p.points.size() == 1 ? " point" : " points");
        // A packet may hold no points; the line then says "0 points" without a position.
        if (!p.points.empty()) {
            k.latest +=
                " at " + std::to_string(std::get<1>(p.points[0])) + "," + std::to_string(std::get<2>(p.points[0]));
        }
        break;
    }
    case InputPacket::Text: {
        Kind& k = m_kinds[kText];
        ++k.packets;
        k.latest = Quoted(p.text);
        break;
    }
    }
}

std::vector<std::string> InputLog::Due(Clock::time_point now) {
    // In the order of the kinds enum, which indexes this table.
    static const char* const names[kKinds] = {"keys", "mouse", "pad", "touch", "text"};
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < kKinds; ++i) {
        Kind& k = m_kinds[i];
        if (k.packets == 0) continue;
        // Held-back packets stay counted for a later line. The printed flag lets a kind's first
        // line out at once, as lastLine means nothing before it.
        if (k.printed && now - k.lastLine < std::chrono::seconds(1)) continue;
        std::string what;
        if (i == kKeys) {
            for (const std::string& key : k.keys) what += (what.empty() ? "" : ", ") + key;
            if (k.moreKeys != 0) what += ", ... (+" + std::to_string(k.moreKeys) + ")";
        } else {
            what = k.latest;
        }
        lines.push_back(std::string("input: ") + names[i] + " " + what + " (" + std::to_string(k.packets) +
                        (k.packets == 1 ? " packet)" : " packets)"));
        // The latest summary may stay: with no packets it is not read, and the next Add replaces
        // it.
        k.packets = 0;
        k.keys.clear();
        k.moreKeys = 0;
        k.printed = true;
        k.lastLine = now;
    }
    return lines;
}

}  // namespace kqservice
