/*
 * Turns arbitrary bytes into drive requests and agent messages, then holds each record the readers
 * fill against the input and against the text or packet rebuilt from it. A request must rebuild to
 * the bytes it came from, while an agent message need only read back to the same fields. Refused
 * input is checked too: it must leave the record without usable content. Every property goes
 * through Check, which ends the process at the first one broken.
 */
#include "DriveFuzz.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "AgentMessages.h"
#include "DrivePackets.h"

#include <string>

using namespace drivepkt;

namespace {

void Check(bool ok) {
    // abort() also works in builds where NDEBUG removes assert().
    if (!ok) std::abort();
}

}  // namespace

void FuzzDriveRequest(const uint8_t* data, size_t size) {
    T_DriveRequest r;
    const E_DRIVE_READ result = ReadDriveRequest(data, size, &r);
    if (result == emDriveNotMarked) {
        Check(data == nullptr || size < 3 || data[0] != kMark || data[1] != kModule);
        return;
    }
    // Any result other than emDriveNotMarked promises three bytes, so the size test guards the
    // read of data[2].
    Check(size >= 3 && r.op == data[2]);
    if (result == emDriveUnknownOp) {
        Check(r.op > kOpDirInfo);
        return;
    }
    Check(r.op <= kOpDirInfo);
    if (result != emDriveRead) {
        Check(r.path.empty() && r.pathTo.empty() && r.data == nullptr);
        return;
    }
    Check(r.path.size() <= kPathMax && r.pathTo.size() <= kPathMax);
    if (r.op == kOpWrite) {
        // The data points into the caller's bytes and is no copy, so the record must not outlive
        // them. Even a write of length 0 needs a non-null pointer.
        Check(r.data != nullptr && r.data >= data && r.data + r.length <= data + size);
    } else {
        Check(r.data == nullptr);
    }
    std::vector<uint8_t> built;
    Check(BuildDriveRequest(r, &built));
    // Bytes after the request are allowed, so only the front is compared.
    Check(built.size() <= size && std::memcmp(built.data(), data, built.size()) == 0);
}

void FuzzAgentMessage(const uint8_t* data, size_t size) {
    using namespace agentmsg;
    // A null pointer becomes an empty text, because std::string must not be built from null with a
    // nonzero size.
    const std::string text(reinterpret_cast<const char*>(data), data ? size : 0);
    // The host's load request goes through the same texts.
    T_UpanRequest load;
    std::string config;
    const E_UPAN_READ loadRead = ReadUpanRequest(text, &load);
    const E_UPAN_READ configRead = ReadUpanConfig(text, &config);
    if (loadRead == emUpanRead) {
        Check(configRead == emUpanRead && config == load.config && (load.hasDir || load.dir == 2));
    } else {
        Check(load.config.empty() && load.shareToken.empty() && load.dir == 2);
        // This leans on the enum's order: refusals after emUpanNoConfig are those where the config
        // itself could be read.
        Check((configRead == emUpanRead) == (loadRead > emUpanNoConfig));
    }
    if (configRead != emUpanRead) Check(config.empty());
    T_AgentMessage m;
    if (ReadAgentMessage(text, &m) != emAgentRead) {
        Check(m.cmd.empty() && !m.hasCode && !m.hasSecret);
        return;
    }
    std::string built;
    T_AgentMessage back;
    // A rebuild is tried only when all its fields were present, and a builder may still refuse
    // them without failing the run.
    if (m.cmd == kApplyConnectAck && m.hasCode && m.hasPort2 && m.hasSharepath && m.hasIp &&
        BuildApplyConnectAck(m.code, m.port2, m.sharepath, m.ip, &built)) {
        Check(ReadAgentMessage(built, &back) == emAgentRead && back.cmd == m.cmd && back.code == m.code &&
              back.port2 == m.port2 && back.sharepath == m.sharepath && back.ip == m.ip);
    } else if (m.cmd == kRemoveConnectAck && m.hasCode && m.hasSharepath &&
               BuildRemoveConnectAck(m.code, m.sharepath, &built)) {
        Check(ReadAgentMessage(built, &back) == emAgentRead && back.code == m.code && back.sharepath == m.sharepath);
    } else if (m.cmd == kSignIn && m.hasSecret && BuildSignIn(m.secret, &built)) {
        Check(ReadAgentMessage(built, &back) == emAgentRead && back.secret == m.secret);
    } else if (m.cmd == kLogin && m.hasToken && m.hasServer && m.hasScId &&
               BuildLogin(m.token, m.server, m.scId, &built)) {
        Check(ReadAgentMessage(built, &back) == emAgentRead && back.token == m.token && back.server == m.server &&
              back.scId == m.scId);
    }
}
