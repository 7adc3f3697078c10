#include "view/gamewidget/gameh5scheme.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <atomic>

#include "tracery.h"
#include "view/gamewidget/gamebase/gamefiles.h"

const char* const GameH5Scheme::kScheme = "h5game";
const char* const GameH5Scheme::kWorkerQuery = "h5-worker";  // our own mark, kept in kWorkerSetUp
const char* const GameH5Scheme::kModuleWorker = "module";    // its value for a module worker, kept there too
const char* const GameH5Scheme::kSetUpModule = "set-up";     // its value for the set-up of a module worker

// Its 'h5game:' and 'h5-worker' are kScheme and kWorkerQuery.
const char* const GameH5Scheme::kWorkerSetUp = R"((function (scope, source) {
  'use strict';
  const tt = scope.trustedTypes;
  if (typeof scope.WorkerGlobalScope === 'function' && scope instanceof scope.WorkerGlobalScope && tt &&
      !tt.defaultPolicy) {
    tt.createPolicy('default', {createHTML: (v) => v, createScript: (v) => v, createScriptURL: (v) => v});
  }
  // The web engine's fetch takes no address of this scheme, XMLHttpRequest
  // does (under the same rules): a GET or HEAD of one goes through it.
  const fetchOf = scope.fetch;
  const Xhr = scope.XMLHttpRequest;
  const Request = scope.Request;
  const Response = scope.Response;
  const Headers = scope.Headers;
  const Exception = scope.DOMException;
  if (typeof fetchOf === 'function' && typeof Xhr === 'function' && typeof Request === 'function') {
    const fetch = function fetch(input, init) {
      let request = null;
      try { request = new Request(input, init); } catch (e) {}
      if (!request || !request.url.startsWith('h5game:') || (request.method !== 'GET' && request.method !== 'HEAD')) {
        return Reflect.apply(fetchOf, this, arguments);
      }
      return new Promise((resolve, reject) => {
        const aborted = () => new Exception('The user aborted a request.', 'AbortError');
        const signal = request.signal;
        if (signal && signal.aborted) { reject(aborted()); return; }
        const xhr = new Xhr();
        xhr.open(request.method, request.url);
        xhr.responseType = 'arraybuffer';
        request.headers.forEach((value, name) => { try { xhr.setRequestHeader(name, value); } catch (e) {} });
        if (signal) signal.addEventListener('abort', () => xhr.abort());
        xhr.onabort = () => reject(aborted());
        xhr.onerror = () => reject(new TypeError('Failed to fetch'));
        xhr.onload = () => {
          try {
            const headers = new Headers();
            for (const line of xhr.getAllResponseHeaders().split('\r\n')) {
              const colon = line.indexOf(':');
              if (colon > 0) headers.append(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
            }
            const body = request.method === 'HEAD' || xhr.status === 204 || xhr.status === 304 ? null : xhr.response;
            const response = new Response(body, {status: xhr.status, statusText: xhr.statusText, headers: headers});
            // Loaders resolve what a file names against the address it came from.
            Object.defineProperty(response, 'url', {value: xhr.responseURL || request.url, configurable: true});
            resolve(response);
          } catch (e) {
            reject(new TypeError('Failed to fetch'));
          }
        };
        xhr.send();
      });
    };
    Object.defineProperty(scope, 'fetch', {value: fetch, writable: true, configurable: true, enumerable: true});
  }
  const Original = scope.Worker;
  if (typeof Original !== 'function') return;
  const Url = scope.URL;
  const Blob = scope.Blob;
  const objectUrl = Url.createObjectURL;
  const stringify = JSON.stringify;
  const setUpCall = '(' + source + ')(self, ' + stringify(source) + ');';
  const start = (url) => setUpCall + 'importScripts(' + stringify(url) + ');';
  // A module worker runs its modules in the order they are imported: the
  // set-up first, as a module of its own (a worker takes modules of its own
  // origin and blobs only), then the worker's own module.
  let setUpModule = null;
  const moduleStart = (url) => {
    if (!setUpModule) setUpModule = objectUrl(new Blob([setUpCall], {type: 'text/javascript'}));
    return 'import ' + stringify(setUpModule) + ';import ' + stringify(url) + ';';
  };
  // A page may give up a blob's address as soon as its worker is made, before
  // the worker's start script imports it: the worker starts from a copy of
  // the script, read at once (one copy per address).
  const startOfBlob = Object.create(null);
  const blobStart = (href, module) => {
    const key = (module ? 'module ' : 'classic ') + href;
    if (!startOfBlob[key]) {
      const xhr = new Xhr();
      xhr.open('GET', href, false);
      xhr.overrideMimeType('text/javascript; charset=utf-8');
      xhr.send();
      const copy = objectUrl(new Blob([xhr.responseText], {type: 'text/javascript'}));
      startOfBlob[key] = objectUrl(new Blob([(module ? moduleStart : start)(copy)], {type: 'text/javascript'}));
    }
    return startOfBlob[key];
  };
  const Worker = function Worker(url, options) {
    if (new.target === undefined) return Reflect.apply(Original, this, arguments);
    let address = url;
    try {
      const type = options && options.type;
      const module = type !== undefined && String(type) === 'module';
      if (module || type === undefined || String(type) === 'classic') {
        const u = new Url(String(url), scope.document ? scope.document.baseURI : scope.location.href);
        if (u.protocol === 'h5game:') {
          u.searchParams.append('h5-worker', module ? 'module' : '1');
          address = u.href;
        } else if (u.protocol === 'blob:') {
          address = blobStart(u.href, module);
        }
      }
    } catch (e) {}
    return Reflect.construct(Original, [address, options], new.target === Worker ? Original : new.target);
  };
  Worker.prototype = Original.prototype;
  Object.defineProperty(Original.prototype, 'constructor', {value: Worker, writable: true, configurable: true});
  Object.defineProperty(scope, 'Worker', {value: Worker, writable: true, configurable: true});
}))";

namespace {

// The web engine takes its schemes only before it starts, which is before
// the application object exists: done while the program loads.
struct SchemeRegistration {
    SchemeRegistration() {
        QWebEngineUrlScheme scheme(GameH5Scheme::kScheme);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // A secure origin of its own; requests of the page to its own files
        // (scripts, XMLHttpRequest, fetch) follow the same-origin rules.
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
} g_registration;

struct OpenFolder {
    QString folder;
    int count = 0;
};

QMutex g_mutex;
QHash<QString, OpenFolder> g_folders;  // by host

// A blocked request is logged for the first few only: a page can ask
// endlessly.
constexpr int kLoggedRefusals = 20;
std::atomic<int> g_refusals{0};

// What a page of the game may connect to: its own origin. WebSockets pass
// no request interceptor, so a policy of the page itself stops them; it is
// put into every page served, before anything of the page can run. Strings
// that become code must pass the default rule each window of the game gets
// (gameh5child.cpp), which refuses javascript: addresses: their result
// documents would have neither this policy nor the rule against peer
// connections, and no navigation hook sees them.
const char kPolicy[] =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'self' data: blob:; "
    "worker-src 'self' blob:; form-action 'self'; require-trusted-types-for 'script'\">";
// A page larger than this is not served (it is read whole to add the policy).
constexpr qint64 kMaxPageSize = 32 * 1024 * 1024;

// The page with the policy as the first thing the parser meets: right after
// a document type that opens the file (byte-order mark and blanks before it
// allowed), else at the very start. Nothing of the page (a comment, a script,
// an attribute that reads "<head") comes before it, so it holds for all of the
// page; a meta element before <html> still lands in the head.
QByteArray WithPolicy(const QByteArray& page) {
    int at = 0;
    int start = page.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < page.size() && (page[start] == ' ' || page[start] == '\t' || page[start] == '\r' ||
                                   page[start] == '\n' || page[start] == '\f')) {
        ++start;
    }
    if (page.mid(start, 9).toLower() == "<!doctype") {
        const int end = page.indexOf('>', start);
        if (end >= 0) at = end + 1;
    }
    QByteArray out = page;
    out.insert(at, kPolicy);
    return out;
}

// Types the web engine would make a document of, with scripts, other than
// HTML (which carries the policy): SVG, XHTML, XML and XSLT (whose result is a
// document too). Served as data, never shown as a document.
bool IsOtherDocumentType(const QString& mime) {
    return mime == "image/svg+xml" || mime == "application/xhtml+xml" || mime == "text/xml" ||
           mime == "application/xml" || mime == "text/xsl" || mime == "application/xslt+xml" || mime.endsWith("+xml") ||
           mime.endsWith("/xml");
}

}  // namespace

void GameH5Scheme::installOn(QWebEngineProfile* profile) {
    if (profile == nullptr || profile->urlSchemeHandler(kScheme) != nullptr) return;
    profile->installUrlSchemeHandler(kScheme, new GameH5Scheme(profile));
}

QString GameH5Scheme::hostOf(const QString& folder) {
    const QString name = QFileInfo(folder).fileName();
    if (name.isEmpty()) return QString();
    // A letter first: a host of digits alone would be read as an address.
    const QString whole = "h" + QString::fromLatin1(name.toUtf8().toHex());
    // A label of a host is 63 characters at most: a longer one leaves the
    // address without a host. Labels of the same length each time, so that
    // a folder keeps its host (and its game what it stored).
    constexpr int kLabel = 63;
    QStringList labels;
    for (int at = 0; at < whole.size(); at += kLabel) labels << whole.mid(at, kLabel);
    return labels.join('.');
}

QString GameH5Scheme::openFolder(const QString& folder) {
    const QString host = hostOf(folder);
    if (host.isEmpty()) return host;
    QMutexLocker lock(&g_mutex);
    OpenFolder& open = g_folders[host];
    open.folder = folder;
    ++open.count;
    return host;
}

void GameH5Scheme::closeFolder(const QString& folder) {
    const QString host = hostOf(folder);
    QMutexLocker lock(&g_mutex);
    auto it = g_folders.find(host);
    if (it == g_folders.end()) return;
    if (--it->count <= 0) g_folders.erase(it);
}

QString GameH5Scheme::folderOf(const QString& host) {
    QMutexLocker lock(&g_mutex);
    auto it = g_folders.find(host.toLower());
    return it == g_folders.end() ? QString() : it->folder;
}

QString GameH5Scheme::fileFor(const QUrl& url) {
    if (url.scheme().toLower() != kScheme) return QString();
    const QString folder = folderOf(url.host());
    if (folder.isEmpty()) return QString();
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty() || path.contains(QChar(0))) return QString();
    const QString file = folder + "/" + path;
    if (!GameFiles::staysInside(folder.toStdString(), file.toStdString())) return QString();
    const QFileInfo info(file);
    if (!info.isFile()) return QString();
    return info.canonicalFilePath();
}

void GameH5Scheme::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const QUrl initiator = job->initiator();
    // The view's own navigation has no initiator; a request of a page must
    // come from this game's origin.
    const bool ownOrigin = initiator.isEmpty() || (initiator.scheme().toLower() == kScheme &&
                                                   initiator.host().toLower() == url.host().toLower());
    if (!ownOrigin || job->requestMethod() != "GET") {
        LOG_ERROR("h5 game request refused: %s", url.toString(QUrl::RemoveQuery).toUtf8().constData());
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString path = fileFor(url);
    if (path.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray start = workerStart(url);
    if (!start.isEmpty()) {
        auto* script = new QBuffer;
        script->setData(start);
        script->open(QIODevice::ReadOnly);
        connect(job, &QObject::destroyed, script, &QObject::deleteLater);
        job->reply("text/javascript", script);
        return;
    }
    const QString mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    auto* file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QIODevice* body = file;
    if (mime == "text/html") {
        if (file->size() > kMaxPageSize) {
            delete file;
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        auto* page = new QBuffer;
        page->setData(WithPolicy(file->readAll()));
        page->open(QIODevice::ReadOnly);
        delete file;
        body = page;
    }
    // The engine reads the body until the job is gone.
    connect(job, &QObject::destroyed, body, &QObject::deleteLater);
    job->reply(mime.toUtf8(), body);
}

QByteArray GameH5Scheme::workerStart(const QUrl& url) {
    if (url.scheme().toLower() != kScheme) return QByteArray();
    QUrlQuery query(url);
    if (!query.hasQueryItem(kWorkerQuery)) return QByteArray();
    const QString kind = query.queryItemValue(kWorkerQuery);
    query.removeAllQueryItems(kWorkerQuery);
    QUrl own = url;
    own.setQuery(query.isEmpty() ? QString() : query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    own.setFragment(QString());
    const auto quoted = [](const QString& text) {
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);  // the string of ["..."]
    };
    const QString setUp = QString::fromUtf8(kWorkerSetUp);
    const QByteArray setUpCall = "(" + setUp.toUtf8() + ")(self, " + quoted(setUp) + ");";
    const QByteArray ownAddress = quoted(own.toString(QUrl::FullyEncoded));
    if (kind == kSetUpModule) return setUpCall;
    if (kind != kModuleWorker) return setUpCall + "importScripts(" + ownAddress + ");";
    // Modules run in the order they are imported: the set-up (a module of
    // the game's origin, as a worker takes no other), then the worker's own.
    QUrlQuery setUpQuery(own);
    setUpQuery.addQueryItem(kWorkerQuery, kSetUpModule);
    QUrl setUpModule = own;
    setUpModule.setQuery(setUpQuery.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return "import " + quoted(setUpModule.toString(QUrl::FullyEncoded)) + ";import " + ownAddress + ";";
}

bool GameH5Scheme::mayBecomeDocument(const QUrl& url) {
    const QString mime =
        QMimeDatabase().mimeTypeForFile(url.path(QUrl::FullyDecoded), QMimeDatabase::MatchExtension).name();
    return !IsOtherDocumentType(mime);
}

bool GameH5Interceptor::allowed(const QString& host, const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == GameH5Scheme::kScheme) return !host.isEmpty() && url.host().toLower() == host;
    // Data the page holds already.
    if (scheme == "data" || scheme == "blob") return true;
    // The bridge's script, from the program's own resources.
    if (scheme == "qrc") return url.path().startsWith("/qtwebchannel/");
    return false;
}

void GameH5Interceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (allowed(m_host, info.requestUrl())) return;
    info.block(true);
    if (g_refusals.fetch_add(1) < kLoggedRefusals) {
        LOG_ERROR("h5 game request blocked: %s",
                  info.requestUrl()
                      .toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemovePath)
                      .toUtf8()
                      .constData());
    }
}
