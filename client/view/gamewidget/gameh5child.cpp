#include "view/gamewidget/gameh5child.h"

#include <QChildEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "other/appversion.h"
#include "other/outsidetext.h"
#include "other/pagedialogs.h"
#include "tracery.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gameh5.h"
#include "view/gamewidget/gameh5bridge.h"
#include "view/gamewidget/gameh5scheme.h"

#include <chrono>

namespace {

const char kUserAgentSuffix[] = " Vellmar/PC/%1 %2";  // user-agent text fixed by the design
const char kWindowRefused[] = "此触发无效，请稍后再试";

GameH5Child::RefusalHook g_refusalHook;

// How long a click of the player lets one link go to the browser, and how
// often a link may go at all.
constexpr qint64 kGestureMs = 5000;
constexpr qint64 kBrowserEveryMs = 1000;
qint64 g_browserEveryMs = kBrowserEveryMs;

qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The view's own script world that sees which link the player clicked: no
// script of the page runs in it or reaches it.
constexpr int kLinkWorld = QWebEngineScript::UserWorld + 1;

// Counts the player's clicks in the game's page and keeps the address of the
// link (an <a> or <area> with an address) that the last one landed on, null
// when it landed on none. Only clicks from the window system count
// (isTrusted): a click the page makes or sends counts for nothing. It listens
// on the window before anything of the page can, so the page can neither
// stop it nor change the link before it is read.
const char kPlayerLinks[] = R"((function () {
  'use strict';
  // Counts start again in each document: the document is told by its mark.
  const mark = String(Math.random()).slice(2) + '-' + String(Date.now());
  let clicks = 0;
  let link = null;
  addEventListener('click', (event) => {
    if (!event.isTrusted) return;
    clicks++;
    link = null;
    for (const node of event.composedPath()) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute('href')) {
        link = node.href;
        break;
      }
    }
  }, true);
  window.playerLink = () => [mark, clicks, link];
})();)";
const char kAskPlayerLink[] = "typeof playerLink === 'function' ? playerLink() : ['', 0, null]";

// Peer connections reach any host by UDP or TCP, past every request the
// interceptor sees: the game's page, its frames and its popups get none.
//
// The web engine runs this in each document it loads, before the document's
// own scripts, but not in the blank document a new frame or popup starts
// with: the page could take that one's constructors before anything else
// runs there. So every window the page can reach is closed off here as soon
// as it can be reached: after each call that inserts nodes or writes markup,
// on each frame's first load (a blank frame loads while it is inserted), when
// the parser adds nodes (observed before the next script of the page runs),
// and when the page asks a frame element for its window or document; a new
// window from window.open is never handed to the page at all (its blank
// document would load what the page put in it before it could be closed
// off). Every window closed off gets the same hooks.
// A window that cannot be closed off is removed with its frame.
//
// A frame with an address gets its blank window while it is inserted, but
// loads nothing there; code of the page that runs later in the same call (an
// inline script inserted with it, a custom element's upgrade) would reach
// that window first. So a frame that a call inserts goes in without its
// address: it then loads blank inside the call, where that load closes it off,
// and gets its address back at that load (the page's listeners never see the
// blank load).
const char kNoPeerConnections[] = R"((function (setUpWorkers) {
  'use strict';
  // Taken before any script of the page runs; the page cannot swap them.
  const gopd = Object.getOwnPropertyDescriptor;
  const defineProperty = Object.defineProperty;
  const apply = Reflect.apply;
  const home = window;
  const lengthOf = gopd(window, 'length').get;
  const frameElementOf = gopd(window, 'frameElement').get;
  const removeNode = Element.prototype.remove;
  const addListener = EventTarget.prototype.addEventListener;
  const Observer = MutationObserver;
  const observe = MutationObserver.prototype.observe;
  // A shared worker outlives the page's policy and its request filter
  // (neither reaches it): the page gets none either.
  const names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel',
                 'RTCSessionDescription', 'RTCIceCandidate', 'SharedWorker'];
  const reactions = ['connectedCallback', 'disconnectedCallback', 'adoptedCallback', 'attributeChangedCallback'];
  const nodeTypeOf = gopd(Node.prototype, 'nodeType').get;
  const matches = Element.prototype.matches;
  const selectIn = {1: Element.prototype.querySelectorAll, 11: DocumentFragment.prototype.querySelectorAll};
  const countOf = gopd(NodeList.prototype, 'length').get;
  const getAttribute = Element.prototype.getAttribute;
  const setAttribute = Element.prototype.setAttribute;
  const removeAttribute = Element.prototype.removeAttribute;
  const targetOf = gopd(Event.prototype, 'target').get;
  const stopNow = Event.prototype.stopImmediatePropagation;
  const FRAMES = 'iframe, frame';
  const toText = String;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  // Taken off in this order and put back in the other: with both, a frame
  // goes to its srcdoc, and a src set while a srcdoc is there loads nothing.
  const addresses = ['src', 'srcdoc'];
  const held = new WeakMap();
  const mapHas = WeakMap.prototype.has;
  const mapGet = WeakMap.prototype.get;
  const mapSet = WeakMap.prototype.set;
  const mapDelete = WeakMap.prototype.delete;
  // The page may change Array.prototype: lists here are filled without it.
  const add = (list, value) =>
    defineProperty(list, list.length, {value: value, writable: true, enumerable: true, configurable: true});
  const closedOff = (win) => {
    const d = gopd(win, names[0]);
    return !!d && d.configurable === false && d.value === undefined;
  };
  function sealAll() { seal(home); }
  function drop(win) {
    try {
      const owner = apply(frameElementOf, win, []);
      if (owner) apply(removeNode, owner, []);
    } catch (e) {}
  }
  // The frames a call is about to insert: the nodes handed in and their
  // subtrees. Anything that is not a node has none.
  function framesIn(node, into) {
    let type;
    try { type = apply(nodeTypeOf, node, []); } catch (e) { return; }
    if (type !== 1 && type !== 11) return;
    if (type === 1 && apply(matches, node, [FRAMES])) add(into, node);
    const list = apply(selectIn[type], node, [FRAMES]);
    const count = apply(countOf, list, []);
    for (let i = 0; i < count; i++) add(into, list[i]);
  }
  function hold(nodes) {
    const frames = [];
    for (let i = 0; i < nodes.length; i++) framesIn(nodes[i], frames);
    const mine = [];
    for (let i = 0; i < frames.length; i++) {
      const frame = frames[i];
      if (apply(mapHas, held, [frame])) continue;
      const saved = [];
      for (let j = 0; j < addresses.length; j++) {
        const value = apply(getAttribute, frame, [addresses[j]]);
        if (value !== null) add(saved, [addresses[j], value]);
      }
      if (saved.length === 0) continue;
      apply(mapSet, held, [frame, saved]);
      add(mine, frame);
      for (let j = 0; j < saved.length; j++) apply(removeAttribute, frame, [saved[j][0]]);
    }
    return mine;
  }
  function release(frame) {
    const saved = apply(mapGet, held, [frame]);
    if (!saved) return;
    apply(mapDelete, held, [frame]);
    for (let i = saved.length - 1; i >= 0; i--) apply(setAttribute, frame, saved[i]);
  }
  // A frame's first load: the blank one of a frame inserted without its
  // address gives it back its address, unseen by the page.
  function loaded(event) {
    sealAll();
    let target = null;
    try { target = apply(targetOf, event, []); } catch (e) {}
    if (!target || !apply(mapHas, held, [target])) return;
    apply(stopNow, event, []);
    release(target);
  }
  function wrapMethod(proto, key, after, holds) {
    const d = proto && gopd(proto, key);
    if (!d || typeof d.value !== 'function') return;
    const original = d.value;
    // The arguments a method inserts: all of them but the node that
    // insertBefore places before and the one replaceChild takes out.
    const firstOnly = key === 'insertBefore' || key === 'replaceChild';
    d.value = function () {
      const mine = holds ? hold(firstOnly ? [arguments[0]] : arguments) : [];
      try {
        return after(apply(original, this, arguments));
      } finally {
        sealAll();
        for (let i = 0; i < mine.length; i++) release(mine[i]);
      }
    };
    defineProperty(proto, key, d);
  }
  function wrapAccessor(proto, key, part) {
    const d = proto && gopd(proto, key);
    if (!d || typeof d[part] !== 'function') return;
    const original = d[part];
    d[part] = function () {
      try { return apply(original, this, arguments); } finally { sealAll(); }
    };
    defineProperty(proto, key, d);
  }
  const same = (value) => value;
  // Markup written into a document while a script runs is parsed at once,
  // with the page's scripts and element code in it run as the parser meets
  // them: a frame with an address and a script after it in one text would
  // be that same route. The text goes to the parser in pieces of one tag
  // each (the parser reads pieces as it reads the whole), and what a piece
  // made is closed off before the next piece is read.
  function wrapWrites(proto) {
    const d = proto && gopd(proto, 'write');
    const line = proto && gopd(proto, 'writeln');
    if (!d || typeof d.value !== 'function' || !line || typeof line.value !== 'function') return;
    const write = d.value;
    const writer = (ending) => function () {
      let text = '';
      for (let i = 0; i < arguments.length; i++) text += toText(arguments[i]);
      text += ending;
      try {
        let start = 0;
        do {
          let next = apply(indexOf, text, ['<', start + 1]);
          if (next < 0) next = text.length;
          apply(write, this, [apply(slice, text, [start, next])]);
          sealAll();
          start = next;
        } while (start < text.length);
      } finally {
        sealAll();
      }
    };
    d.value = writer('');
    defineProperty(proto, 'write', d);
    line.value = writer('\n');
    defineProperty(proto, 'writeln', line);
  }
  function watch(win, node) {
    apply(addListener, node, ['load', loaded, true]);
    apply(observe, new Observer(sealAll), [node, {childList: true, subtree: true}]);
  }
  function guard(win) {
    const inserting = {
      Node: ['appendChild', 'insertBefore', 'replaceChild'],
      Element: ['append', 'prepend', 'before', 'after', 'replaceWith', 'replaceChildren',
                'insertAdjacentElement', 'insertAdjacentHTML'],
      CharacterData: ['before', 'after', 'replaceWith'],
      DocumentType: ['before', 'after', 'replaceWith'],
      Document: ['append', 'prepend', 'replaceChildren', 'open', 'execCommand'],
      DocumentFragment: ['append', 'prepend', 'replaceChildren'],
      Range: ['insertNode', 'surroundContents'],
      HTMLObjectElement: ['getSVGDocument'],
      HTMLEmbedElement: ['getSVGDocument'],
      HTMLIFrameElement: ['getSVGDocument'],
    };
    for (const type of Object.keys(inserting)) {
      for (const key of inserting[type]) wrapMethod(win[type] && win[type].prototype, key, same, true);
    }
    wrapWrites(win.Document && win.Document.prototype);
    const markup = {Element: ['innerHTML', 'outerHTML'], ShadowRoot: ['innerHTML'], Document: ['body']};
    for (const type of Object.keys(markup)) {
      for (const key of markup[type]) wrapAccessor(win[type] && win[type].prototype, key, 'set');
    }
    const frames = {HTMLIFrameElement: ['contentWindow', 'contentDocument'],
                    HTMLFrameElement: ['contentWindow', 'contentDocument'],
                    HTMLObjectElement: ['contentWindow', 'contentDocument']};
    for (const type of Object.keys(frames)) {
      for (const key of frames[type]) wrapAccessor(win[type] && win[type].prototype, key, 'get');
    }
    wrapMethod(win.Element && win.Element.prototype, 'attachShadow', (root) => { watch(win, root); return root; });
    // Code the page has run inside an inserting call: its custom elements'
    // reactions and its mutation-event listeners (behind one of ours).
    const registry = win.CustomElementRegistry && win.CustomElementRegistry.prototype;
    const define = registry && gopd(registry, 'define');
    if (define && typeof define.value === 'function') {
      const original = define.value;
      define.value = function (name, constructor) {
        const proto = constructor && constructor.prototype;
        for (const key of reactions) {
          const reaction = proto && proto[key];
          if (typeof reaction === 'function') {
            proto[key] = function () { sealAll(); return apply(reaction, this, arguments); };
          }
        }
        return apply(original, this, arguments);
      };
      defineProperty(registry, 'define', define);
    }
    const listen = win.EventTarget && gopd(win.EventTarget.prototype, 'addEventListener');
    if (listen && typeof listen.value === 'function') {
      const original = listen.value;
      const first = new Set();
      listen.value = function (type) {
        const name = String(type);
        if (name.startsWith('DOM') && !first.has(name)) {
          first.add(name);
          apply(original, win, [name, sealAll, true]);
        }
        return apply(original, this, arguments);
      };
      defineProperty(win.EventTarget.prototype, 'addEventListener', listen);
    }
    // A new window's blank document loads whatever the page puts into it
    // before anything here can reach it: the page gets no handle to one.
    // Windows of its own tree (a named frame, _self, _top) it gets, closed off.
    wrapMethod(win, 'open', (popup) => {
      if (!popup) return popup;
      let own = false;
      try { own = popup.top === home.top; } catch (e) {}
      if (!own) return null;
      seal(popup);
      return popup;
    });
    try {
      const nav = win.Navigator && win.Navigator.prototype;
      if (nav && gopd(nav, 'serviceWorker')) defineProperty(nav, 'serviceWorker', {value: undefined, configurable: false});
    } catch (e) {}
    setUpWorkers(win);
    watch(win, win.document);
  }
  // A javascript: address would replace a document with one made of its
  // result, which has neither the page's policy nor this script. The page's
  // policy asks every string that becomes code of a window to pass that
  // window's default rule: markup, script addresses and code pass as they
  // are, a javascript: address never. A window without the rule refuses all
  // of them; one whose rule the page made first is removed (seal).
  function refuseJavascriptAddresses(win) {
    const factory = win.TrustedTypePolicyFactory;
    if (!factory) return;
    apply(factory.prototype.createPolicy, win.trustedTypes, ['default', {
      createHTML: (value) => value,
      createScriptURL: (value) => value,
      // The web engine's name for a javascript: address being followed.
      createScript: (value, type, sink) => (sink === 'Location href' ? null : value),
    }]);
  }
  function seal(win) {
    let d;
    // Another origin's window: out of the page's reach as well.
    try { d = gopd(win, names[0]); } catch (e) { return; }
    if (!closedOff(win)) {
      try {
        refuseJavascriptAddresses(win);
        for (const name of names) defineProperty(win, name, {value: undefined, writable: false, configurable: false});
        guard(win);
      } catch (e) {
        drop(win);
        return;
      }
    }
    let count = 0;
    try { count = apply(lengthOf, win, []); } catch (e) {}
    for (let i = 0; i < count; i++) {
      let child = null;
      try { child = win[i]; } catch (e) {}
      if (child) seal(child);
    }
  }
  sealAll();
}))";

// The game's page, in the application's default web profile: navigations
// stay inside the game's folder, and a page whose certificate fails is
// refused.
class H5Page : public QWebEnginePage {
public:
    H5Page(GameH5Child* view) : QWebEnginePage(QWebEngineProfile::defaultProfile(), view), m_view(view) {
        // The game's downloads are refused, and the player told: nothing
        // would happen otherwise.
        PageDialogs::RefuseDownloads(
            this, [view](const QString& text, const QString& key) { view->tellPlayer(text, key); });
    }

protected:
    bool certificateError(const QWebEngineCertificateError& error) override {
        LOG_ERROR("certificate error %d: %s", static_cast<int>(error.error()),
                  error.errorDescription().toUtf8().constData());
        return false;
    }
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (m_view->isGamePage(url)) {
            // A page of the game that its folder lacks would replace the
            // game with the web engine's error page, bridge and all, with no
            // way back: the game stays, and the player is told.
            if (isMainFrame && type != NavigationTypeTyped && GameH5Scheme::fileFor(url).isEmpty()) {
                LOG_ERROR("navigation of the game refused: no such file: %s",
                          PageDialogs::AddressForLog(url, QUrl::RemoveUserInfo | QUrl::RemoveQuery).c_str());
                m_view->tellPlayer(QString::fromUtf8(kWindowRefused));
                return false;
            }
            // A document that could not carry the page's policy is not shown.
            if (GameH5Scheme::mayBecomeDocument(url)) return true;
            LOG_ERROR("navigation of the game refused: not a page: %s",
                      PageDialogs::AddressForLog(url, QUrl::RemoveUserInfo | QUrl::RemoveQuery).c_str());
            if (told(type, isMainFrame)) m_view->tellPlayer(PageDialogs::AddressNotOpenedText(gameAddress(url)));
            return false;
        }
        const QString scheme = url.scheme().toLower();
        const bool web = scheme == "http" || scheme == "https";
        if (type == NavigationTypeLinkClicked && isMainFrame && web) {
            // A link the page clicks by itself would hand the browser any
            // address (and what the page puts in it) as often as it likes:
            // only the link under the player's click goes, once checked.
            m_view->offerToBrowser(url);
            return false;
        }
        LOG_ERROR("navigation of the game refused: %s",
                  PageDialogs::AddressForLog(url, QUrl::RemoveUserInfo | QUrl::RemoveQuery).c_str());
        // A link of another kind (a mail address, a data or ftp address)
        // would otherwise do nothing at all: the game stays, and the player
        // is told. Web addresses the page follows by itself are not its
        // player's: they are refused without a word.
        if (!web && told(type, isMainFrame)) m_view->tellPlayer(PageDialogs::LinkNotOpenedText(url));
        return false;
    }
    // What the player clicked of a file of the game: its path in the game's
    // folder with its query and fragment (a link names them; the game's own
    // scheme and host mean nothing to the player).
    static QString gameAddress(const QUrl& url) {
        QString address = url.path(QUrl::PrettyDecoded).mid(1);
        if (url.hasQuery()) address += "?" + url.query(QUrl::PrettyDecoded);
        if (url.hasFragment()) address += "#" + url.fragment(QUrl::PrettyDecoded);
        return address;
    }
    // Whether the player hears of a refused navigation: one of the game's
    // window or a clicked link, not the view's own load.
    static bool told(NavigationType type, bool isMainFrame) {
        return (isMainFrame && type != NavigationTypeTyped) || type == NavigationTypeLinkClicked;
    }

    // The page's own dialogs. The web engine waits inside the page's call
    // for the answer. An alert is told in the client's box, which holds no
    // loop; a question, a prompt or a file chooser asks the player in a
    // dialog of the game's window (modal to it only), which runs a loop
    // there: through PageDialogs, so that whatever deletes this view first
    // ends the dialog and waits for the call to return.
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override {
        Q_UNUSED(securityOrigin);
        m_view->tellPlayer(OutsideTextShown(msg));
    }
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override {
        Q_UNUSED(securityOrigin);
        return PageDialogs::Confirm(m_view, msg);
    }
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override {
        Q_UNUSED(securityOrigin);
        return PageDialogs::Prompt(m_view, msg, defaultValue, result);
    }
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override {
        Q_UNUSED(acceptedMimeTypes);
        return PageDialogs::ChooseFiles(m_view, mode, oldFiles);
    }

private:
    GameH5Child* m_view;
};

}  // namespace

void GameH5Child::setRefusalHook(RefusalHook hook) { g_refusalHook = std::move(hook); }

void GameH5Child::setLinkIntervalMs(qint64 ms) { g_browserEveryMs = ms >= 0 ? ms : kBrowserEveryMs; }

GameH5Child::GameH5Child(GameH5* owner, QWidget* parent) : QWebEngineView(parent), m_pOwner(owner) {
    auto* page = new H5Page(this);
    setPage(page);
    // The portal has given the shared profile the same suffix already; it is
    // appended once only.
    const QString suffix = QString(kUserAgentSuffix)
                               .arg(QString::fromStdString(GetVersionCode()), QString::fromStdString(GetVersionName()));
    QWebEngineProfile* profile = page->profile();
    if (!profile->httpUserAgent().endsWith(suffix)) profile->setHttpUserAgent(profile->httpUserAgent() + suffix);
    // The game reads its own folder and nothing else, and sends nothing away.
    GameH5Scheme::installOn(profile);
    m_pInterceptor = new GameH5Interceptor(this);
    page->setUrlRequestInterceptor(m_pInterceptor);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    QWebEngineScript noPeers;
    noPeers.setName("no-peer-connections");
    noPeers.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noPeers.setWorldId(QWebEngineScript::MainWorld);
    noPeers.setRunsOnSubFrames(true);
    // The game's workers get the windows' default rule (see GameH5Scheme).
    const QString setUp = QString::fromUtf8(GameH5Scheme::kWorkerSetUp);
    const QByteArray quoted = QJsonDocument(QJsonArray{setUp}).toJson(QJsonDocument::Compact);
    noPeers.setSourceCode(QString::fromLatin1(kNoPeerConnections) + "((w) => (" + setUp + ")(w, " +
                          QString::fromUtf8(quoted.mid(1, quoted.size() - 2)) + "));");
    page->scripts().insert(noPeers);
    QWebEngineScript playerLinks;
    playerLinks.setName("player-links");
    playerLinks.setInjectionPoint(QWebEngineScript::DocumentCreation);
    playerLinks.setWorldId(kLinkWorld);
    playerLinks.setRunsOnSubFrames(false);
    playerLinks.setSourceCode(QString::fromLatin1(kPlayerLinks));
    page->scripts().insert(playerLinks);
    m_pBridge = new GameH5Bridge(this);
    auto* channel = new QWebChannel(page);
    channel->registerObject("h5Obj", m_pBridge);  // bridge name fixed by the design
    page->setWebChannel(channel);
    setContextMenuPolicy(Qt::NoContextMenu);
}

GameH5Child::~GameH5Child() {
    if (!m_strHost.isEmpty()) GameH5Scheme::closeFolder(m_strGameFolder);
    LOG_TRACE(">>>>>>>>>>>> GameH5Child::~GameH5Child ");  // log text fixed by the design
}

void GameH5Child::setGameUrl(QString url) {
    if (!m_strHost.isEmpty()) GameH5Scheme::closeFolder(m_strGameFolder);
    m_strHost.clear();
    m_strGameFolder.clear();
    m_pInterceptor->setHost(QString());
    const QUrl parsed = QUrl::fromUserInput(url);
    const QString folder =
        parsed.isLocalFile() ? QFileInfo(QFileInfo(parsed.toLocalFile()).absolutePath()).canonicalFilePath() : QString();
    if (folder.isEmpty()) {
        LOG_ERROR("the game page is not a local file: %s",
                  parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toUtf8().constData());
        setUrl(QUrl("about:blank"));
        return;
    }
    m_strGameFolder = folder;
    m_strHost = GameH5Scheme::openFolder(folder);
    m_pInterceptor->setHost(m_strHost);
    QUrl page;
    page.setScheme(GameH5Scheme::kScheme);
    page.setHost(m_strHost);
    page.setPath("/" + QFileInfo(parsed.toLocalFile()).fileName());
    setUrl(page);
}

bool GameH5Child::isGamePage(const QUrl& url) const {
    if (m_strHost.isEmpty()) return false;
    return url.scheme().toLower() == GameH5Scheme::kScheme && url.host().toLower() == m_strHost;
}

QString GameH5Child::GetShareData() {
    if (!isGamePage(page()->url())) {
        LOG_ERROR("GetShareData refused: the page is not the game's");
        return "0";
    }
    int code = 200;
    QString msg = QString::fromUtf8("内部错误");
    QString data;
    if (!m_pOwner) return "0";
    if (m_pOwner->requestShareData(code, msg, data)) return data;
    return "0";
}

QWebEngineView* GameH5Child::createWindow(QWebEnginePage::WebWindowType type) {
    LOG_TRACE("WebWindowType = %d", static_cast<int>(type));  // log text fixed by the design
    if (type == QWebEnginePage::WebBrowserWindow) return this;
    LOG_ERROR("create window is error. WebWindowType = %d", static_cast<int>(type));  // log text fixed by the design
    tellPlayer(QString::fromUtf8(kWindowRefused));
    return nullptr;
}

void GameH5Child::tellPlayer(const QString& text, const QString& repeatKey) {
    m_notice.tell(this, text, g_refusalHook, repeatKey);
}

bool GameH5Child::mayHandLink() const {
    const qint64 now = NowMs();
    if (m_gestureAt < 0 || now - m_gestureAt > kGestureMs) return false;
    return m_browserAt < 0 || now - m_browserAt >= g_browserEveryMs;
}

void GameH5Child::offerToBrowser(const QUrl& url) {
    if (!mayHandLink()) {
        LOG_ERROR("link of the game refused: not clicked by the player, or too soon after the last one");
        return;
    }
    // A click of the player lets the page follow any address, in that click
    // or a moment later: the address must be that of the link the click
    // landed on, and one click sends one link.
    QPointer<GameH5Child> self(this);
    page()->runJavaScript(QString::fromLatin1(kAskPlayerLink), kLinkWorld, [self, url](const QVariant& answer) {
        if (!self) return;
        const QVariantList click = answer.toList();
        const bool known = click.size() == 3;
        const QString document = known ? click[0].toString() : QString();
        const qint64 clicks = known ? click[1].toLongLong() : 0;
        const QString link = known && click[2].type() == QVariant::String ? click[2].toString() : QString();
        const bool used = document == self->m_clickDocument && clicks <= self->m_usedClicks;
        if (document.isEmpty() || used || link.isEmpty() || QUrl(link) != url || !self->mayHandLink()) {
            LOG_ERROR("link of the game refused: not the link the player clicked");
            return;
        }
        self->m_clickDocument = document;
        self->m_usedClicks = clicks;
        self->m_gestureAt = -1;
        self->m_browserAt = NowMs();
        LOG_TRACE("link of the game goes to the browser");
        // A desktop with no browser to take it: the click would do nothing
        // at all, so the player is told, as for a link the game cannot open.
        if (!QDesktopServices::openUrl(url)) {
            LOG_ERROR("link of the game not opened: the desktop has no browser to take it");
            self->tellPlayer(PageDialogs::LinkNotOpenedText(url));
        }
    });
}

bool GameH5Child::event(QEvent* event) {
    // The web engine draws and takes input in child widgets of the view:
    // the player's clicks are seen there.
    if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool GameH5Child::eventFilter(QObject* watched, QEvent* event) {
    // Only input from the window system counts; a page cannot make these.
    if (event->spontaneous()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            m_gestureAt = NowMs();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) m_gestureAt = NowMs();
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}
