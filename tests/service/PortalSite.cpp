/*
 * Builds the text of a local web portal and scripts a back end to serve it along with canned JSON
 * replies. PortalPage joins two page templates and fills their marks with escaped option values;
 * InstallPortal registers the result and the web-channel script. InstallDefaults sets the API
 * replies, two of which are worked out per request from form fields read by FormField. OfferUpdate
 * puts the installer script on a file server, then runs InstallDefaults with options that point at
 * it.
 */
#include "PortalSite.h"

#include <cctype>
#include <cstdlib>

#include <Poco/MD5Engine.h>
#include <Poco/URI.h>

#include <memory>

#include "BackendServer.h"
#include "FileServer.h"

namespace kqservice {

namespace {

// First half of the page, left open after the message list for kPageScript to close. @USER_TOKEN@
// stands inside a double-quoted attribute, so its value has to pass through HtmlEscape.
const char kPageHead[] = R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Vellmar portal (local)</title>
<style>
body { font-family: sans-serif; background: #1e1e1e; color: #ddd; margin: 24px; }
h1 { font-size: 20px; } h2 { font-size: 16px; margin-top: 20px; }
button { margin: 4px; padding: 6px 14px; }
#status { color: #8c8; } #messages li { font-family: monospace; font-size: 12px; }
</style>
<script src="qwebchannel.js"></script>
</head>
<body>
<h1>Vellmar 本地门户 / local portal</h1>
<div id="status">connecting to the client...</div>
<h2>Sign in</h2>
<input id="token" size="40" value="@USER_TOKEN@">
<button id="signin" onclick="portal.signIn()">Sign in</button>
<button id="signout" onclick="portal.call('UserLogout', 'logout')">Sign out</button>
<h2>Test games</h2>
<div id="games">
<button id="game-cloud" onclick="portal.play(1, 'cloud-demo')">Cloud game</button>
<button id="game-arcade" onclick="portal.play(2, 'arcade-demo')">Arcade game</button>
<button id="game-h5" onclick="portal.play(3, 'h5-demo')">H5 game</button>
</div>
<h2>Back into a cloud game</h2>
<div>session <input id="session" size="12" value="" placeholder="sc-1">
<button id="game-recon" onclick="portal.attach('ReconGame')">Reconnect</button>
<button id="game-take" onclick="portal.attach('TakeGame')">Take over</button></div>
<h2>Answers and messages from the client</h2>
<ul id="messages"></ul>
)HTML";

// The @GAME_PLATFORM@ mark has no quotes around it because JsonString supplies them; an empty
// platform becomes "", which is false in script, so play and attach leave game_platform out.
// Bridge methods answer through a callback, so an entry reaches calls only once its answer has
// arrived. The signals are connected before ready is set.
const char kPageScript[] = R"HTML(<script>
var portal = {
  ready: false, userAgent: navigator.userAgent, calls: [], messages: [], bridge: null,
  show: function (text) {
    var li = document.createElement('li');
    li.textContent = text;
    document.getElementById('messages').appendChild(li);
  },
  call: function (method, arg) {
    if (!portal.bridge) { portal.show('no client bridge for ' + method); return; }
    var done = function (answer) {
      portal.calls.push({method: method, answer: answer});
      portal.show(method + ' -> ' + answer);
    };
    if (arg === undefined) portal.bridge[method](done); else portal.bridge[method](arg, done);
  },
  signIn: function () {
    portal.call('SetUserToken', JSON.stringify({user_token: document.getElementById('token').value}));
  },
  play: function (type, key) {
    var game = {game_key: key, type: type};
    if (type === 1 && portal.gamePlatform) game.game_platform = portal.gamePlatform;
    portal.call('PlayGame', JSON.stringify(game));
  },
  // Reconnects to (ReconGame) or takes over (TakeGame) the cloud session
  // named in #session: the last one the client said it left, or one typed in.
  attach: function (method) {
    var scId = document.getElementById('session').value.trim();
    if (!scId) { portal.show(method + ': no session yet (play a cloud game first, or type its id)'); return; }
    var game = {game_key: 'cloud-demo', sc_id: scId};
    if (portal.gamePlatform) game.game_platform = portal.gamePlatform;
    portal.call(method, JSON.stringify(game));
  }
};
portal.gamePlatform = @GAME_PLATFORM@;
if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
  document.getElementById('status').textContent = 'not shown inside the client: no bridge';
} else {
  new QWebChannel(qt.webChannelTransport, function (channel) {
    portal.bridge = channel.objects.interactObj;
    ['SendH5Msg', 'GameOut', 'QueueInfo', 'SendLaunchRechargePage', 'SendLoadArchive'].forEach(function (name) {
      portal.bridge[name].connect(function (text) {
        portal.messages.push({signal: name, text: text});
        portal.show(name + ': ' + text);
        if (name === 'GameOut') {
          try {
            var out = JSON.parse(text);
            if (out.con_type === 'cloud' && out.sc_id) document.getElementById('session').value = out.sc_id;
          } catch (e) {}
        }
      });
    });
    portal.ready = true;
    document.getElementById('status').textContent = 'connected to the client';
    // The run command opens the page with "?signin=auto": a newcomer sees
    // the client signed in without typing the local token.
    if (/[?&]signin=auto(&|$)/.test(location.search)) portal.signIn();
  });
}
</script>
</body>
</html>
)HTML";

// Searches on after the inserted text, so "to" may itself contain "from". "from" must not be
// empty: an empty text is found at every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// HTML attribute text: the value may hold anything.
std::string HtmlEscape(const std::string& text) {
    // A single pass, so the ampersand of an entity just written is not escaped again.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// A JSON string literal.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare below 0x20 where char is signed;
    // they pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

// Each template has only its own mark replaced before the two are joined, so a token that contains
// @GAME_PLATFORM@ stays as given.
std::string PortalSite::PortalPage(const PortalOptions& options) {
    // The platform goes into the page's script as a JSON string literal;
    // "</" is written "<\/" so that no value can end the script element.
    return Replace(kPageHead, "@USER_TOKEN@", HtmlEscape(options.userToken)) +
           Replace(kPageScript, "@GAME_PLATFORM@", Replace(JsonString(options.gamePlatform), "</", "<\\/"));
}

void PortalSite::InstallPortal(BackendServer& backend, const std::string& script, const PortalOptions& options) {
    ScriptedReply page;
    page.body = PortalPage(options);
    page.contentType = "text/html; charset=utf-8";
    for (const char* path : {"/portal/", "/portal", "/portal/index.html"}) backend.SetReply(path, page);
    ScriptedReply js;
    // Without a script the page still loads and reports that there is no bridge, unless something
    // else defines QWebChannel.
    if (script.empty()) {
        js.status = 404;
        js.body = "// no web-channel script here";
    } else {
        js.body = script;
    }
    js.contentType = "application/javascript; charset=utf-8";
    backend.SetReply(kScriptPath, js);
}

void PortalSite::InstallDefaults(BackendServer& backend, const PortalOptions& options) {
    backend.SetDefaultReply(ScriptedReply::Json(R"({"status":200,"msg":"ok","data":{}})"));
    // Copied for the handler, which runs on later requests, when options may no longer exist.
    const std::string sessionToken = options.sessionToken;
    backend.SetHandler("/kqapi/getToken", [sessionToken](const RecordedRequest& request) {
        // A missing field and an empty one both read as "", so both are refused; the 401 is a
        // field of the JSON text.
        if (FormField(request.body, "user_token").empty()) {
            return ScriptedReply::Json(R"({"status":401,"msg":"not signed in","data":{}})");
        }
        return ScriptedReply::Json(R"({"status":200,"msg":"ok","data":{"token":)" + JsonString(sessionToken) + "}}");
    });
    backend.SetReply("/api/clientInit",
                     ScriptedReply::Json(R"({"status":200,"msg":"ok","data":{"adv":{"interval":8,"list":[)"
                                         R"("欢迎使用 Vellmar 本地服务","Local stand-in service: every game is a test game"]}}})"));
    backend.SetReply("/api/user/info",
                     ScriptedReply::Json(R"({"status":200,"msg":"ok","data":{"user_info":{"sn_user_id":)" +
                                         JsonString(options.userId) + R"(,"device_id":)" +
                                         JsonString(options.deviceId) + "}}}"));
    backend.SetReply("/api/handle/sdkLoading", ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
    backend.SetHandler("/api/version/retval", [options](const RecordedRequest& request) {
        // A missing or non-numeric version_code counts as 0, so the offered code is then the step
        // itself. With 1050305 and a step of -1 the reply offers 1050304, named v1050304.
        const int own = std::atoi(FormField(request.body, "version_code").c_str());
        const int code = own + options.versionStep;
        return ScriptedReply::Json(VersionReply(code, "v" + std::to_string(code), options.installerUrl,
                                                options.installerMd5, options.forcedUpdate));
    });
}

// The shell fills in $* when the script runs, and the mark's relative name puts it in the folder
// the script runs in. The text must be the same on each call, or InstallerMd5 would not match the
// file that OfferUpdate serves.
std::string PortalSite::InstallerScript() {
    return std::string("#!/bin/sh\n# Installer stand-in of the local service: leaves a mark where it runs.\n"
                       "echo \"installer ran $*\" > ") +
           kInstallerMark + "\n";
}

std::string PortalSite::InstallerMd5() {
    Poco::MD5Engine md5;
    md5.update(InstallerScript());
    std::string hex = Poco::DigestEngine::digestToHex(md5.digest());
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// Works on its own copy of options: a step, address or MD5 set by the caller is overwritten.
// InstallDefaults runs again here, so a caller that installed its own tokens or ids earlier has to
// pass them once more, or those replies go back to the default values.
void PortalSite::OfferUpdate(BackendServer& backend, FileServer& files, PortalOptions options) {
    ServedFile installer;
    installer.content = std::make_shared<const std::string>(InstallerScript());
    files.SetFile(kInstallerPath, installer);
    options.versionStep = 1;
    options.installerUrl = files.Url(kInstallerPath);
    options.installerMd5 = InstallerMd5();
    InstallDefaults(backend, options);
}

// Writes the fields in a fixed order without spaces, because the tests compare the exact text.
// forced becomes the number 1 or 0, not true or false.
std::string PortalSite::VersionReply(int code, const std::string& name, const std::string& url,
                                     const std::string& md5, bool forced) {
    return R"({"status":200,"msg":"ok","data":{"version_code":)" + std::to_string(code) +
           R"(,"version_name":)" + JsonString(name) + R"(,"version_url":)" + JsonString(url) +
           R"(,"title":"update","content":"local stand-in update","is_tip":1,"is_force_upgrade":)" +
           (forced ? "1" : "0") + R"(,"is_hot_upgrade":0,"md5":)" + JsonString(md5) + "}}";
}

// Returns the value of the first pair whose decoded name equals key: for a=1&b=2&b=3 and the key b
// that is 2. An absent field and an empty value give the same result.
std::string PortalSite::FormField(const std::string& body, const std::string& key) {
    size_t start = 0;
    // start may equal the size, which gives an empty last pair after a trailing ampersand; it then
    // becomes size + 1 and the loop ends.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        const size_t eq = pair.find('=');
        std::string name;
        std::string value;
        try {
            // Without an equals sign eq is npos, so the whole pair is the name and value stays
            // empty.
            Poco::URI::decode(pair.substr(0, eq), name, true);
            if (eq != std::string::npos) Poco::URI::decode(pair.substr(eq + 1), value, true);
        } catch (...) {
            // A broken percent escape in either half, as in user_token=%zz, makes the pair
            // nameless, so the search passes over it and getToken answers "not signed in".
            name.clear();
        }
        if (name == key) return value;
        start = end + 1;
    }
    return std::string();
}

}  // namespace kqservice
