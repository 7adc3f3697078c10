// The local service's stand-in for the service's web side and the default
// replies of its back end, so that the client's whole road runs against it:
//
//  - a small portal page over http under "/portal/" that loads the
//    web-channel script ("/portal/qwebchannel.js"), connects to the client's
//    object "interactObj", signs in (SetUserToken), lists test games (cloud,
//    arcade, H5) whose buttons call the launch methods (the cloud game with
//    the options' game platform), reconnect and take-over buttons for the
//    last cloud session the client reported left (GameOut), and shows every
//    message the client sends it (SendH5Msg, GameOut, QueueInfo, ...). The
//    page keeps its state in `window.portal` (ready, userAgent, calls,
//    messages) for tests that read it with a script;
//  - default replies for "/kqapi/getToken" (a session token for any
//    non-empty "user_token"), "/api/clientInit" (advertisements),
//    "/api/user/info" (the signed-in user), "/api/handle/sdkLoading",
//    "/api/version/retval" (the asking client's own version unless the
//    options say otherwise), and
//    a success envelope for every other path instead of a 404.
//
// The page's text is built without I/O (PortalPage); Install* only script
// the back end. Thread-safe as BackendServer is.
#pragma once

#include <string>

namespace kqservice {

class BackendServer;
class FileServer;

struct PortalOptions {
    std::string userToken = "local-user-token";      // filled in the page's sign-in field
    std::string sessionToken = "local-session-token";  // granted by "/kqapi/getToken"
    std::string userId = "user_1001";                 // "/api/user/info"
    std::string deviceId = "device-1001";
    // The game platform the page names when it starts the cloud test game
    // (its "game_platform" key), which offers the in-game account assistant;
    // empty: the page names none.
    std::string gamePlatform = "local-test-platform";
    // "/api/version/retval" offers the asking client's own version code plus
    // this step (0: the same version, no update; 1: a newer one; -1: an older
    // one), with this installer address and MD5.
    int versionStep = 0;
    std::string installerUrl;
    std::string installerMd5;
    bool forcedUpdate = false;
};

class PortalSite {
public:
    static constexpr const char* kPortalPath = "/portal/";
    static constexpr const char* kScriptPath = "/portal/qwebchannel.js";

    // The portal page (UTF-8 HTML).
    static std::string PortalPage(const PortalOptions& options);
    // The page under "/portal/" (also "/portal" and "/portal/index.html") and
    // the web-channel script under kScriptPath (404 when script is empty).
    static void InstallPortal(BackendServer& backend, const std::string& script,
                              const PortalOptions& options = PortalOptions());
    // The default replies of the client's back-end paths, and a success
    // envelope for any other path.
    static void InstallDefaults(BackendServer& backend, const PortalOptions& options = PortalOptions());
    // The installer stand-in: a small shell script that, started in the
    // client's setup folder, writes kInstallerMark there ("installer ran"
    // and its arguments), so a test or a person sees that it was started.
    static constexpr const char* kInstallerPath = "/setup/setup_stand_in.sh";
    static constexpr const char* kInstallerMark = "installer_stand_in_ran.txt";
    static std::string InstallerScript();
    // Its MD5 as 32 upper-case hexadecimal characters.
    static std::string InstallerMd5();
    // Serves the installer from the file server and makes the back end offer
    // the asking client's code plus one with it (options' other fields kept).
    static void OfferUpdate(BackendServer& backend, FileServer& files, PortalOptions options = PortalOptions());
    // A version reply ("/api/version/retval") offering `code`.
    static std::string VersionReply(int code, const std::string& name, const std::string& url,
                                    const std::string& md5, bool forced);
    // The value of one field of a URL-encoded form body ("" when absent).
    static std::string FormField(const std::string& body, const std::string& key);
};

}  // namespace kqservice
