#include "ClientFuzz.h"

#include "config/config.h"
#include "other/algorithm.h"
#include "other/ciphersettings.h"
#include "other/reportwire.h"
#include "view/gamesetting/gamesettingassistantwire.h"
#include "view/gamewidget/gamebase/packagecheck.h"
#include "zip/zipinterface.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

const char kSerial[] = "SN20240001";

// One scratch folder for the whole run, removed at exit.
const fs::path& Scratch() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "kq-fuzz-XXXXXX").string();
        Check(::mkdtemp(&pattern[0]) != nullptr);
        return fs::path(pattern);
    }();
    static struct Remover {
        ~Remover() {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } remover;
    return root;
}

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(static_cast<bool>(out));
}

bool Inside(const fs::path& path, const fs::path& folder) {
    const std::string p = path.lexically_normal().string();
    const std::string f = folder.lexically_normal().string() + "/";
    return p.compare(0, f.size(), f) == 0;
}

}  // namespace

void FuzzReplyCipher(const uint8_t* data, size_t size) {
    const Algorithm& a = Algorithm::instance();
    const std::string key = CipherSettings::current().replyKey;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string plain = a.encryptionAndDecryption(text, kSerial, key, true);
    if (!plain.empty()) {
        // What deciphers enciphers again to a text that deciphers the same.
        Check(a.encryptionAndDecryption(a.encryptionAndDecryption(plain, kSerial, key, false), kSerial, key, true) ==
              plain);
    }
    const std::string sealed = a.encryptionAndDecryption(text, kSerial, key, false);
    Check(!sealed.empty());
    if (!text.empty()) Check(a.encryptionAndDecryption(sealed, kSerial, key, true) == text);
    // Another serial does not decipher it (the check field catches it).
    if (!text.empty()) Check(a.encryptionAndDecryption(sealed, "SN20240002", key, true) != text);
}

void FuzzAesText(const uint8_t* data, size_t size) {
    const Algorithm& a = Algorithm::instance();
    const CipherKeys keys = CipherSettings::current();
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string out = "unchanged";
    if (!a.aesDecrypt(text, out, keys.resultKey, keys.resultIv)) Check(out == "unchanged");
    out = "unchanged";
    if (!a.aesDecryptBase64(text, out, keys.aesKey, keys.aesIv)) Check(out == "unchanged");
    (void)a.base64Decode(text);

    std::string sealed;
    Check(a.aesEncrypt(text, sealed));
    Check(sealed.find_first_of("\r\n") == std::string::npos);
    std::string back;
    Check(a.aesDecryptBase64(sealed, back, keys.aesKey, keys.aesIv) && back == text);
}

void FuzzConfigFile(const uint8_t* data, size_t size) {
    Config& c = Config::instance();
    static const fs::path dir = Scratch() / "conf";
    static const bool selected = [] {
        Config::instance().initConf(dir.string());
        return true;
    }();
    (void)selected;
    const fs::path file = dir / "Vantconf.cfg";
    WriteFile(file, data, size);

    (void)c.getValue(false, "CLISetting", "fps", "auto");
    (void)c.getValue(false, "Security", "reply_key", "");

    // [Security] as the ciphers load it: refused values change nothing.
    const CipherKeys before = CipherSettings::current();
    if (CipherSettings::loadFromConfig()) {
        const CipherKeys now = CipherSettings::current();
        Check(!now.replyKey.empty() && now.aesKey.size() == 32 && now.aesIv.size() == 16 &&
              now.resultKey.size() == 32 && now.resultIv.size() == 16);
    } else {
        const CipherKeys now = CipherSettings::current();
        Check(now.replyKey == before.replyKey && now.aesKey == before.aesKey && now.aesIv == before.aesIv);
    }
    CipherSettings::reset();

    // A safe write to an existing file succeeds whatever the file held.
    Check(c.setValue(false, "Fuzz_Section", "written_key", "value 1"));
    // A value that could add a line is refused.
    Check(!c.setValue(false, "Fuzz_Section", "written_key", "x\n[Security]"));
}

void FuzzZipArchive(const uint8_t* data, size_t size) {
    const fs::path root = Scratch() / "zip";
    std::error_code ec;
    fs::remove_all(root, ec);
    // The destination lies two levels down, so that an entry that climbs out
    // of it lands in a folder that is watched.
    const fs::path dest = root / "a" / "b" / "dest";
    Check(fs::create_directories(dest));
    const fs::path archive = root / "in.zip";
    WriteFile(archive, data, size);

    // The H5 package check reads the same directory first; its verdict is one
    // of its four.
    const int verdict = PackageCheck::check(archive.string());
    Check(verdict <= PackageCheck::kOk && verdict >= PackageCheck::kLink);

    const int rc = ZipInterface::unzip(archive.string(), dest.string());
    // A refusal for size or number of entries is an answer like the others.
    Check(rc <= ZipInterface::kOk && rc >= ZipInterface::kTooLarge);

    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        if (p == archive || p == root / "a" || p == root / "a" / "b" || p == dest) continue;
        Check(Inside(p, dest));
        // Extraction writes folders and plain files only.
        Check(!it->is_symlink() && (it->is_directory() || it->is_regular_file()));
    }
}

void FuzzReportReply(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    using Kind = ReportWire::Kind;
    for (Kind kind :
         {Kind::GsServiceInfo, Kind::UaServiceInfo, Kind::GsQuality, Kind::UaQuality, Kind::GameError, Kind::Logger}) {
        ReportWire::LogLines log;
        const bool done = ReportWire::readReply(kind, text, log);
        // One line at most; a failed upload always says why.
        Check(log.size() <= 1);
        if (!done) Check(log.size() == 1);
        if (done && kind != Kind::GameError) Check(log.empty());
    }
    for (int kind : {0, 1, 2}) {
        T_GSServiceInfo gs;
        T_GSQuality gq;
        T_UAServiceInfo us;
        T_UAQuality uq;
        const auto g = ReportWire::readGsStatistics(kind, text, gs, gq);
        const auto u = ReportWire::readUaStatistics(kind, text, us, uq);
        // A record is posted only when nothing went wrong, and never for an
        // unknown kind.
        Check(!g.post || g.error.empty());
        Check(!u.post || u.error.empty());
        if (kind == 2) Check(!g.post && !u.post);
        if (kind != 2 && !g.post) Check(!g.error.empty());
        if (kind != 2 && !u.post) Check(!u.error.empty());
    }
}

void FuzzAssistantText(const uint8_t* data, size_t size) {
    using W = GameSettingAssistantWire;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<W::StoredAccount> accounts;
    W::StoredFormat format = W::StoredFormat::Empty;
    if (W::parseStoredList(text, &accounts, &format)) {
        std::vector<W::StoredAccount> again;
        W::StoredFormat againFormat = W::StoredFormat::Empty;
        const std::string built = W::buildStoredList(accounts);
        Check(built.find_first_of("\r\n") == std::string::npos);
        Check(W::parseStoredList(built, &again, &againFormat));
        Check(againFormat == W::StoredFormat::Json);
        // Bytes that are no UTF-8 come back replaced; what came back makes
        // the round trip unchanged.
        Check(again.size() == accounts.size());
        std::vector<W::StoredAccount> third;
        Check(W::parseStoredList(W::buildStoredList(again), &third, &againFormat));
        Check(third == again);
    }
    std::string plain;
    if (W::decodeLoginText(text, &plain)) Check(W::encodeLoginText(plain) == text);
    std::string back;
    Check(W::decodeLoginText(W::encodeLoginText(text), &back) && back == text);
    std::string user, password;
    if (W::parseRunArgs(text, &user, &password)) Check(W::buildRunArgs(user, password) == text);
    std::string path;
    Check(W::buildRunPath(text, &path) == W::isPlainPlatform(text));
}
