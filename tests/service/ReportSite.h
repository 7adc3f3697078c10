// The local service's report paths: the client's report and statistics
// uploads ("/api/gsServiceInfo", "/api/uaServiceInfo", "/api/gsQuality",
// "/api/uaQuality", "/api/room/gameError", "/api/user/logger"), each
// answered with the back end's success envelope. Every upload is recorded
// by the back end like any request; FormFields reads a recorded body back
// as its fields in the order sent.
//
// Install only scripts the back end (tests script other replies on top with
// PushReply or SetReply). FormFields is pure. Thread-safe as BackendServer
// is.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kqservice {

class BackendServer;

class ReportSite {
public:
    // The six upload paths.
    static const std::vector<std::string>& Paths();
    // The success envelope {"status":200,"msg":"ok","data":{}} on every path.
    static void Install(BackendServer& backend);
    // The fields of a URL-encoded form body, names and values decoded, in
    // the order they stand. A piece without "=" is a name with an empty
    // value; a piece that does not decode is kept as it stands.
    static std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body);
};

}  // namespace kqservice
