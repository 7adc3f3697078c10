// Where an H5 game's page comes from: the unpacked game is served from the
// URL scheme "h5game" instead of from file: addresses, so that the page's
// origin is its own game and nothing else on the disk.
//
// A game's address is "h5game://<host>/<path>", its host "h" and the game
// folder's name written as lower-case hexadecimal, cut into labels of at most
// 63 characters joined by "." (a longer label makes no host at all: a game key
// of 32 characters or more would have no address) (a host keeps its letter case
// nowhere, and the origin stays the same from one launch to the next, so the
// game keeps what it stored). GameH5Scheme answers a request only for a
// folder that a live view has opened (openFolder/closeFolder, counted), only
// with GET, only for a regular file that resolves inside that folder, and
// only when the request comes from that game's own origin or from the view's
// own navigation; everything else fails with "not found" or "denied". A page
// of this scheme has no file access and its requests to other origins are
// refused by GameH5Interceptor; every HTML page is served with a content
// security policy (a meta element put before anything else of the page) that
// limits its connections (WebSockets, which no interceptor sees) and workers
// to its own origin and refuses javascript: addresses (with the default rule
// the view gives each window, GameH5Child). The web engine lets a scheme handler set no response
// header, so documents of other types (SVG, XHTML, XML, XSLT), which could
// not carry that policy, are never shown: the view refuses to navigate to
// them (mayBecomeDocument); they are served as data only. So the page can
// neither read the user's files nor send anything away.
//
// The scheme is registered with the web engine by a static initializer of
// this file, before any application object exists (the web engine reads its
// schemes once, at start). The handler is installed once on a profile.
//
// Threads: the GUI thread (the web engine calls the handler and the
// interceptor there); the folder table is guarded by a mutex all the same.
// Lifetime: the handler lives as long as the profile it is installed on (a
// child of it); an interceptor is owned by its view.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

class GameH5Scheme : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static const char* const kScheme;

    // Installs the handler on the profile unless it has one.
    static void installOn(QWebEngineProfile* profile);

    // The host of a game folder (its last path element, hexadecimal, in
    // labels of at most 63 characters); empty for an empty folder.
    static QString hostOf(const QString& folder);
    // Serves the folder (canonical path) under its host; the host.
    static QString openFolder(const QString& folder);
    static void closeFolder(const QString& folder);
    // The folder served under the host; empty when none is open.
    static QString folderOf(const QString& host);

    // The file (canonical path) that a URL of the scheme names inside its
    // open folder; empty when the URL names nothing there.
    static QString fileFor(const QUrl& url);
    // Whether a URL of the scheme may be shown as a document (a page or a
    // frame): not when its type would make a document other than HTML.
    static bool mayBecomeDocument(const QUrl& url);

    // The page's policy reaches the game's workers too, and there every
    // script address and code string must pass a default rule no window
    // script can give them: a worker would load no script (importScripts, a
    // worker of its own) and run no code from a string (eval, Function). So a
    // classic or module worker starts from a start script that gives it the
    // same rule and then loads the worker's own script: the Worker
    // constructor of each window and worker (kWorkerSetUp) adds the query
    // item kWorkerQuery to an address of the game, whose request is answered
    // with workerStart's script, and wraps a blob: address in a blob that
    // starts the same way from a copy of the script (the page may give the
    // address up as soon as the worker is made). The worker's own address
    // keeps its folder, so what it loads by relative address is the same.
    static const char* const kWorkerQuery;
    // The mark's value for a module worker, whose start is a module that
    // imports the set-up (the same address marked kSetUpModule, answered
    // with the set-up alone) and then the worker's own module. Any other
    // value: a classic worker.
    static const char* const kModuleWorker;
    static const char* const kSetUpModule;
    // A JavaScript function (scope, source of itself) doing this for a
    // window or a worker scope. It also lets fetch read the game's files:
    // the web engine's fetch takes no address of this scheme, so a GET or
    // HEAD of one goes through XMLHttpRequest (same rules, same filter) and
    // is answered as a fetch would be.
    static const char* const kWorkerSetUp;
    // The start script for a worker address of the scheme carrying
    // kWorkerQuery; empty for any other address.
    static QByteArray workerStart(const QUrl& url);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    explicit GameH5Scheme(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}
};

// The request filter of one game page: requests of the game's own origin go
// ahead, the bridge's script from the program's resources too; everything
// else (other hosts, other schemes, the user's files) is blocked.
class GameH5Interceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit GameH5Interceptor(QObject* parent = nullptr) : QWebEngineUrlRequestInterceptor(parent) {}
    void setHost(const QString& host) { m_host = host; }
    // The rule, without side effects.
    static bool allowed(const QString& host, const QUrl& url);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    QString m_host;
};
