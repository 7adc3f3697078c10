/*
 * Scripts a back end to accept a fixed list of report paths, each with the same success reply, and
 * splits form bodies into fields. The two halves share no state: FormFields works on whatever body
 * it is handed.
 */
#include "ReportSite.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>

#include "BackendServer.h"

namespace kqservice {

const std::vector<std::string>& ReportSite::Paths() {
    static const std::vector<std::string> kPaths = {"/api/gsServiceInfo", "/api/uaServiceInfo",  "/api/gsQuality",
                                                    "/api/uaQuality",     "/api/room/gameError", "/api/user/logger"};
    return kPaths;
}

void ReportSite::Install(BackendServer& backend) {
    for (const std::string& path : Paths()) {
        backend.SetReply(path, ScriptedReply::Json(R"({"status":200,"msg":"ok","data":{}})"));
    }
}

// Keeps the body's order and repeated names: a=1&a=2 gives two pairs.
std::vector<std::pair<std::string, std::string>> ReportSite::FormFields(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    // Without this an empty body would give one pair of empty strings.
    if (body.empty()) return fields;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string piece = body.substr(start, end - start);
        const size_t eq = piece.find('=');
        std::string rawName = piece.substr(0, eq);
        std::string rawValue = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
        // A "+" stands for a space in a form body.
        std::replace(rawName.begin(), rawName.end(), '+', ' ');
        // Done before decoding, so that an encoded plus survives: a%2Bb+c becomes "a+b c".
        std::replace(rawValue.begin(), rawValue.end(), '+', ' ');
        std::string name;
        std::string value;
        try {
            Poco::URI::decode(rawName, name);
        } catch (const Poco::Exception&) {
            // A broken escape keeps the undecoded text, so the field is not lost; name and value
            // fall back separately.
            name = rawName;
        }
        try {
            Poco::URI::decode(rawValue, value);
        } catch (const Poco::Exception&) {
            value = rawValue;
        }
        fields.emplace_back(name, value);
        start = end + 1;
    }
    return fields;
}

}  // namespace kqservice
