#include "GameWin.h"

#include <SDL2/SDL_syswm.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "GameDispatch.h"
#include "GameSDLSingleton.h"
#include "childwindow.h"
#include "tracery.h"

namespace {
std::atomic<int> g_closePauseMs{100};

CGameSDLSingleton* Sdl() {
    return CGameSDLSingleton::GetInstance();
}

}  // namespace

// The window-system window of an SDL window (none when SDL has none).
win::NativeWindow NativeOf(SDL_Window* window) {
    win::NativeWindow native;
    if (!window) return native;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return native;
    native.display = info.info.x11.display;
    native.window = static_cast<std::uintptr_t>(info.info.x11.window);
    return native;
}

void CGameWin::SetClosePauseMs(int ms) {
    g_closePauseMs = ms < 0 ? 0 : ms;
}

CGameWin::CGameWin(SdkEventCallBack callback, void* user) : m_user(user), m_callback(callback) {
    m_cursorPicture.assign(kCursorBufferSize, 0);
    m_drawGate = std::make_shared<DrawGate>();
    m_drawGate->owner = this;
    std::memset(&m_lastFingerDown, 0, sizeof(m_lastFingerDown));
    std::memset(&m_lastMouseDown, 0, sizeof(m_lastMouseDown));
    m_handlers[SDL_WINDOWEVENT] = &CGameWin::windowEventFunc;
    m_handlers[SDL_MOUSEMOTION] = &CGameWin::mouseMotionFunc;
    m_handlers[SDL_MOUSEBUTTONDOWN] = &CGameWin::mouseButtonDownFunc;
    m_handlers[SDL_MOUSEBUTTONUP] = &CGameWin::mouseButtonUpFunc;
    m_handlers[SDL_MOUSEWHEEL] = &CGameWin::mouseWheelFunc;
    m_handlers[SDL_KEYDOWN] = &CGameWin::keyDownFunc;
    m_handlers[SDL_KEYUP] = &CGameWin::keyUpFunc;
    m_handlers[SDL_JOYDEVICEADDED] = &CGameWin::joystickAddFunc;
    m_handlers[SDL_JOYDEVICEREMOVED] = &CGameWin::joystickRemoveFunc;
    m_handlers[SDL_JOYAXISMOTION] = &CGameWin::joystickAxisFunc;
    m_handlers[SDL_CONTROLLERAXISMOTION] = &CGameWin::joystickAxisFunc;
    m_handlers[SDL_JOYBUTTONDOWN] = &CGameWin::joystickButtonFunc;
    m_handlers[SDL_JOYBUTTONUP] = &CGameWin::joystickButtonFunc;
    m_handlers[SDL_JOYHATMOTION] = &CGameWin::joystickHatFunc;
    m_handlers[SDL_FINGERDOWN] = &CGameWin::fingerDownFunc;
    m_handlers[SDL_FINGERUP] = &CGameWin::fingerUpFunc;
    m_handlers[SDL_FINGERMOTION] = &CGameWin::fingerMotionFunc;
}

CGameWin::~CGameWin() {
    {
        // A draw still posted for this window finds it gone; one running now
        // ends before the window does.
        std::lock_guard<std::mutex> lock(m_drawGate->lock);
        m_drawGate->owner = nullptr;
    }
    // A window deleted while still registered must never be dispatched to.
    if (m_windowId.load() != 0) Sdl()->RemoveWindow(m_windowId.load());
    closeWin();
    if (m_colorCursor || m_arrowCursor) {
        Sdl()->RunOnSdlThread([this] {
            if (m_colorCursor) SDL_FreeCursor(m_colorCursor);
            if (m_arrowCursor) {
                SDL_SetCursor(SDL_GetDefaultCursor());
                SDL_FreeCursor(m_arrowCursor);
            }
            m_colorCursor = nullptr;
            m_arrowCursor = nullptr;
        });
    }
    LOG_INFO("CGameWin::~CGameWin exit");
}

bool CGameWin::Enter(bool requireOpen) {
    std::lock_guard<std::mutex> lock(m_busyLock);
    if (requireOpen && !m_open) return false;
    ++m_busy;
    return true;
}

void CGameWin::Leave() {
    std::lock_guard<std::mutex> lock(m_busyLock);
    if (--m_busy == 0) m_busyCv.notify_all();
}

void CGameWin::RaiseHost(int kind, void* record) {
    SdkEventCallBack cb = m_callback.load();
    if (cb) cb(kind, record, m_user.load());
}

bool CGameWin::createWin(void* parent) {
    m_parent = parent;
    bool ok = false;
    Sdl()->RunOnSdlThread([&] {
        if (!Sdl()->IsSdlReady()) {
            LOG_ERROR("Failed to create window, %s", SDL_GetError());
            return;
        }
        Uint32 flags = SDL_WINDOW_OPENGL;
        if (parent) {
            // A window of our own, reparented into the host's window: SDL then
            // receives keys, pointer and focus of the game area itself.
            int w = 0, h = 0;
            flags |= SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
            m_window = SDL_CreateWindow("GameWinVideo", 0, 0, 16, 16, flags);
            if (m_window) {
                const win::NativeWindow native = NativeOf(m_window);
                if (!native.window) {
                    LOG_ERROR("Failed to create window, %s", "no native window");
                    SDL_DestroyWindow(m_window);
                    m_window = nullptr;
                    return;
                }
                // Errors of windows the host may destroy at any time must not
                // end the process.
                win::SurviveWindowErrors(native.display);
                // A parent handle that names no window fails the creation.
                if (!win::EmbedChildWindow(native, reinterpret_cast<std::uintptr_t>(parent), &w, &h)) {
                    LOG_ERROR("Failed to create window, %s", "parent window not found");
                    SDL_DestroyWindow(m_window);
                    m_window = nullptr;
                    return;
                }
                m_nativeWindow = native.window;
                SDL_SetWindowSize(m_window, w, h);
                win::MoveChildWindow(native, 0, 0, w, h);
            }
        } else {
            flags |= SDL_WINDOW_ALLOW_HIGHDPI;
            m_window = SDL_CreateWindow("GameWinVideo", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, m_ownWidth,
                                        m_ownHeight, flags);
            if (m_window) {
                const win::NativeWindow native = NativeOf(m_window);
                if (native.window) {
                    win::SurviveWindowErrors(native.display);
                    m_nativeWindow = native.window;
                }
            }
        }
        if (!m_window) {
            LOG_ERROR("Failed to create window, %s", SDL_GetError());
            return;
        }
        m_windowId = SDL_GetWindowID(m_window);
        m_renderer = SDL_CreateRenderer(m_window, -1, 0);
        if (m_renderer) {
            PrepareRenderer();
            // The GL driver is loaded and has compiled what a frame's draw
            // needs, registering its exit work on the way: the library's
            // (which stops this thread's drawing) runs before it.
            CGameDispatch::MoveExitWorkFirst();
            SDL_RendererInfo ri;
            if (SDL_GetRendererInfo(m_renderer, &ri) == 0 && (ri.flags & SDL_RENDERER_ACCELERATED))
                LOG_INFO("The renderer supports hardware acceleration");
        }
        if (parent) SDL_ShowWindow(m_window);
        {
            // The client area from the start: the size event of a window not
            // yet registered never reaches it.
            int w = 0, h = 0;
            SDL_GetWindowSize(m_window, &w, &h);
            std::lock_guard<std::mutex> lock(m_rectLock);
            m_rect = SDL_Rect{0, 0, w, h};
        }
        ok = true;
    });
    if (!ok) return false;
    {
        std::lock_guard<std::mutex> lock(m_busyLock);
        m_open = true;
        m_closePending = true;
    }
    LOG_INFO("createWin success, %d", Sdl()->PadCount());
    return true;
}

void CGameWin::OnParentResized(int width, int height) {
    // Event thread. The game window stays at the parent's origin and takes its
    // size; SDL learns the new size from the server's notification and reports
    // it as a size change. (Resizing through SDL would also move the window to
    // where SDL believes it is on the screen, which inside a parent is wrong.)
    if (!m_window || width <= 0 || height <= 0) return;
    win::MoveChildWindow(NativeOf(m_window), 0, 0, width, height);
    FollowConfinement();
}

void CGameWin::OnHostWindowChanged(bool reparented) {
    // Event thread. The game window keeps its place in the parent; the
    // parent's place on the screen is what changed.
    if (!m_window) return;
    if (reparented) win::WatchHostWindows(NativeOf(m_window));
    FollowConfinement();
}

void CGameWin::DestroySdlObjects() {
    if (m_texture) SDL_DestroyTexture(m_texture);
    m_texture = nullptr;
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    m_renderer = nullptr;
    if (m_window) {
        if (SDL_GetGrabbedWindow() == m_window) SDL_SetWindowGrab(m_window, SDL_FALSE);
        const win::NativeWindow native = NativeOf(m_window);
        // A confinement outlives its window: it goes first.
        win::ConfinePointer(native, false);
        // SDL hides a shown window before destroying it and waits for the
        // notice that it is unmapped; a window the host destroyed with its
        // parent gets none (and SDL, reading the attributes of a window that
        // no longer exists, may still take it for mapped).
        if (native.window && m_parent) win::UnmapChildWindow(native);
        SDL_DestroyWindow(m_window);
        // Gone on the server before the close returns: the host may destroy
        // its window right after, on a connection of its own, and a request of
        // ours still on its way would then name a window that no longer exists.
        win::SyncDisplay(native.display);
    }
    m_window = nullptr;
    m_nativeWindow = 0;
}

void CGameWin::OnParentDestroyed() {
    // Event thread, on the X server's notice that the open game window was
    // destroyed: the host destroyed the parent window, and the X server the
    // game window with it. The window closes as far as the host's own close
    // would take it (its SDL objects and pads go, frames and remote cursor
    // messages are no longer taken), and keys held in it are let go as at a
    // focus loss. The host's closeWin still ends the callbacks.
    {
        std::lock_guard<std::mutex> lock(m_busyLock);
        if (!m_open) return;
        m_open = false;
    }
    LOG_WARNING("the parent window 0x%lx is gone: the game window closes", GetParentWindow());
    if (m_focus) {
        SDL_Event lost;
        SDL_zero(lost);
        lost.type = SDL_WINDOWEVENT;
        lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        lost.window.windowID = m_windowId.load();
        Busy busy(*this, false);
        windowEventFunc(lost);
    }
    DestroySdlObjects();
    ClosePads();
}

bool CGameWin::closeWin() {
    LOG_TRACE("closeWin --- 1");
    {
        // Also a window that closed when its parent vanished: its callbacks
        // end here.
        std::lock_guard<std::mutex> lock(m_busyLock);
        if (!m_closePending) return true;
        LOG_TRACE("closeWin --- 2");
        m_closePending = false;
        m_open = false;
    }
    LOG_TRACE("closeWin --- 3");
    std::this_thread::sleep_for(std::chrono::milliseconds(g_closePauseMs.load()));
    LOG_TRACE("closeWin --- 4");
    m_user = nullptr;
    m_callback = nullptr;
    m_sink = nullptr;
    LOG_TRACE("closeWin ---5");  // log text fixed by the design
    std::this_thread::sleep_for(std::chrono::milliseconds(g_closePauseMs.load()));
    LOG_TRACE("closeWin --- 6");
    // Frames, messages and handlers that passed the open check before it was
    // cleared finish before anything they use goes away.
    {
        std::unique_lock<std::mutex> lock(m_busyLock);
        m_busyCv.wait(lock, [this] { return m_busy == 0; });
    }
    LOG_TRACE("closeWin --- 7");
    Sdl()->RunOnSdlThread([this] {
        DestroySdlObjects();
        LOG_TRACE("closeWin --- 8");
        ClosePads();
        LOG_TRACE("closeWin --- 9");
    });
    LOG_TRACE("closeWin --- 10");
    return true;
}

int CGameWin::GetGamePadNum() {
    // The count the event thread published: a host thread asking must not
    // wait for an event thread that may be in the host's own callback.
    return Sdl()->PadCount();
}

void CGameWin::SetGameCallBack(GameCallBack* sink) {
    m_sink = sink;
}

void CGameWin::OnMessage(int kind, void* data) {
    switch (kind) {
    case 0: sdkVideoCallBack(static_cast<const T_VideoFrame*>(data)); break;
    case 1: sdkMousePosCallBack(static_cast<const T_MousePos*>(data)); break;
    case 2: sdkMouseStyleCallBack(static_cast<const T_MouseStyle*>(data)); break;
    case 3: sdkGamePadMotorCallBack(static_cast<const T_GamePadMotor*>(data)); break;
    default: break;
    }
}

void CGameWin::OnVideoFrame(const T_VideoFrame& frame, const std::shared_ptr<const void>& planes) {
    if (!planes) {
        sdkVideoCallBack(&frame);
        return;
    }
    TakeFrame(&frame, &planes);
}

void CGameWin::sdkVideoCallBack(const T_VideoFrame* frame) { TakeFrame(frame, nullptr); }

void CGameWin::TakeFrame(const T_VideoFrame* frame, const std::shared_ptr<const void>* planes) {
    if (!frame) return;
    Busy busy(*this, true);
    if (!busy) return;
    const int width = frame->width;
    const int height = frame->height;
    if (frame->format != 0 && frame->format != 3) {
        LOG_WARNING("video is other format [%d]", frame->format);  // log text fixed by the design
        return;
    }
    // A 4:2:0 picture has even sides; anything else cannot be read as one.
    if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || width > kMaxFrameSide ||
        height > kMaxFrameSide || !frame->y || !frame->u || (frame->format == 0 && !frame->v)) {
        LOG_WARNING("video frame is not drawn, size [%d, %d] format [%d]", width, height, frame->format);
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<FrameCopy> copy;
    bool timed = false;
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        if (!m_spareFrames.empty()) {
            copy = std::move(m_spareFrames.back());
            m_spareFrames.pop_back();
        }
        timed = static_cast<bool>(m_timingProbe);
    }
    if (!copy) copy = std::make_unique<FrameCopy>();
    copy->timing = FrameTiming();
    copy->timed = timed;
    if (timed) copy->timing.delivered = Clock::now();
    copy->width = width;
    copy->height = height;
    copy->format = frame->format;
    if (planes) {
        // The link's picture stays as it is until this share goes: it waits
        // in the slot uncopied.
        copy->held = *planes;
        copy->planes[0] = frame->y;
        copy->planes[1] = frame->u;
        copy->planes[2] = frame->format == 0 ? frame->v : nullptr;
    } else {
        // The record is the caller's for the duration of this call only: the
        // planes are copied (into buffers reused from frame to frame).
        const size_t lumaSize = static_cast<size_t>(width) * height;
        const size_t quarter = lumaSize / 4;
        copy->y.assign(frame->y, frame->y + lumaSize);
        if (frame->format == 0) {
            copy->u.assign(frame->u, frame->u + quarter);
            copy->v.assign(frame->v, frame->v + quarter);
        } else {
            copy->u.assign(frame->u, frame->u + 2 * quarter);
            copy->v.clear();
        }
        copy->planes[0] = copy->y.data();
        copy->planes[1] = copy->u.data();
        copy->planes[2] = frame->format == 0 ? copy->v.data() : nullptr;
    }
    bool post = false;
    std::shared_ptr<const void> replaced;
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        // The newest frame wins: one still waiting is not drawn any more,
        // and what holds its planes is let go (below, outside the lock).
        if (m_pendingFrame) {
            ++m_droppedFrames;
            replaced = std::move(m_pendingFrame->held);
            m_spareFrames.push_back(std::move(m_pendingFrame));
        }
        if (timed) copy->timing.posted = Clock::now();
        m_pendingFrame = std::move(copy);
        m_takenFrames.fetch_add(1);
        // One draw at a time is posted: it takes whatever frame is in the
        // slot when it runs.
        post = !m_drawPosted;
        m_drawPosted = true;
    }
    replaced.reset();
    if (!post) return;
    // Delivered on the event thread itself (from inside a window callback),
    // the frame is drawn at once.
    if (Sdl()->IsSdlThread()) {
        DrawPendingFrame();
        return;
    }
    PostThroughGate([](CGameWin* self) { self->DrawPendingFrame(); });
}

void CGameWin::PostThroughGate(std::function<void(CGameWin*)> work) {
    Sdl()->PostToSdlThread([gate = m_drawGate, work = std::move(work)] {
        std::lock_guard<std::mutex> lock(gate->lock);
        if (gate->owner) work(gate->owner);
    });
}

void CGameWin::DrawPendingFrame() {
    // Event thread.
    std::unique_ptr<FrameCopy> frame;
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        frame = std::move(m_pendingFrame);
        m_drawPosted = false;
    }
    // None: an earlier draw took it. After the close nothing more is drawn.
    if (!frame) return;
    using Clock = std::chrono::steady_clock;
    bool shown = false;
    if (m_open) {
        if (frame->timed) frame->timing.awake = frame->timing.started = Clock::now();
        T_VideoFrame view{};
        view.y = frame->planes[0];
        view.u = frame->planes[1];
        view.v = frame->planes[2];
        view.width = frame->width;
        view.height = frame->height;
        view.format = frame->format;
        shown = RenderFrame(view, frame->timed ? &frame->timing : nullptr, &frame->held);
        if (shown) m_shownFrames.fetch_add(1);
    }
    // Uploaded (or not to be drawn): the link's picture is let go.
    frame->held.reset();
    std::lock_guard<std::mutex> lock(m_frameLock);
    if (shown && frame->timed && m_timingProbe) {
        frame->timing.returned = Clock::now();
        m_timingProbe(frame->timing);
    }
    // Two spares: one being filled by the link while another waits in the slot.
    if (m_spareFrames.size() < 2) m_spareFrames.push_back(std::move(frame));
}

void CGameWin::RedrawHeldFrame() {
    // Event thread. The window system keeps nothing of what was drawn into
    // the window: without this draw a window shown or resized would wait
    // for the link's next frame, and one uncovered would show what covered it.
    if (!m_open || !m_window) return;
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        waiting = m_pendingFrame != nullptr;
    }
    if (waiting) {
        // The newest frame is drawn now (the draw posted for it then finds
        // the slot empty).
        DrawPendingFrame();
        return;
    }
    if (!m_renderer || !m_texture || !m_textureDrawn || Sdl()->DisplayLost()) return;
    SDL_Rect video;
    {
        std::lock_guard<std::mutex> lock(m_rectLock);
        if (m_rect.w <= 0 || m_rect.h <= 0) return;
        m_rectVideo = m_rect;
        video = m_rectVideo;
    }
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    SDL_RenderCopy(m_renderer, m_texture, nullptr, &video);
    if (m_renderProbe) m_renderProbe(m_renderer);
    SDL_RenderPresent(m_renderer);
}

void CGameWin::PrepareRenderer() {
    // Event thread, right after the renderer's creation. A software GL
    // driver compiles the shaders of a draw at its first use and then
    // registers the teardown of its compiler and work queues for the
    // process's exit, where it runs before the library's own exit work that
    // stops this thread. Done at a frame's draw, a host that ends meanwhile
    // would tear the driver down under the draw. So both picture layouts are
    // drawn once here, as a frame is drawn, while the creating caller waits;
    // the window is not shown yet.
    int outW = 0, outH = 0;
    if (SDL_GetRendererOutputSize(m_renderer, &outW, &outH) != 0 || outW <= 0 || outH <= 0) outW = outH = 16;
    const SDL_Rect all{0, 0, outW, outH};
    constexpr int kSide = 16;
    std::vector<uint8_t> luma(kSide * kSide, 16), chroma(kSide * kSide / 2, 128);
    for (Uint32 format : {SDL_PIXELFORMAT_IYUV, SDL_PIXELFORMAT_NV12}) {
        SDL_Texture* texture =
            SDL_CreateTexture(m_renderer, format, SDL_TEXTUREACCESS_STREAMING, kSide, kSide);
        if (!texture) continue;
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
        if (format == SDL_PIXELFORMAT_IYUV)
            SDL_UpdateYUVTexture(texture, nullptr, luma.data(), kSide, chroma.data(), kSide / 2,
                                 chroma.data() + kSide * kSide / 4, kSide / 2);
        else
            SDL_UpdateNVTexture(texture, nullptr, luma.data(), kSide, chroma.data(), kSide);
        SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
        SDL_RenderClear(m_renderer);
        SDL_RenderCopy(m_renderer, texture, nullptr, &all);
        SDL_RenderPresent(m_renderer);
        SDL_DestroyTexture(texture);
    }
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    SDL_RenderPresent(m_renderer);
}

bool CGameWin::RenderFrame(const T_VideoFrame& frame, FrameTiming* timing, std::shared_ptr<const void>* held) {
    // Event thread.
    if (frame.width != m_frameWidth || frame.height != m_frameHeight) {
        // Log text fixed by the design.
        LOG_DEBUG("SKD CallBack>>> video show width = %d height = %d", frame.width, frame.height);
        m_frameWidth = frame.width;
        m_frameHeight = frame.height;
    }
    m_textureFormat = frame.format == 0 ? SDL_PIXELFORMAT_IYUV : SDL_PIXELFORMAT_NV12;
    if (!m_window || CGameSDLSingleton::GetInstance()->DisplayLost()) return false;
    SDL_Rect video;
    SDL_Rect rect;
    {
        std::lock_guard<std::mutex> lock(m_rectLock);
        if (m_rect.w <= 0 || m_rect.h <= 0) {
            int w = 0, h = 0;
            SDL_GetWindowSize(m_window, &w, &h);
            m_rect.w = w;
            m_rect.h = h;
        }
        // The renderer follows its window's size by itself: a new client
        // area only moves where the picture is drawn.
        if (std::memcmp(&m_rect, &m_rectVideo, sizeof(SDL_Rect)) != 0) m_rectVideo = m_rect;
        video = m_rectVideo;
        rect = m_rect;
    }
    if (video.w <= 0 && video.h <= 0) {
        if (m_renderer) {
            SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
            SDL_RenderClear(m_renderer);
            SDL_RenderPresent(m_renderer);
        }
        LOG_TRACE("sdkVideoCallBack m_rectVideo[%d, %d, %d, %d] m_rect[%d, %d, %d, %d]", video.x, video.y, video.w,
                  video.h, rect.x, rect.y, rect.w, rect.h);
        return false;
    }
    if (m_texture) {
        // A frame of another size or of the other layout (I420 / NV12) needs
        // a texture of its own; the renderer stays.
        Uint32 textureFormat = 0;
        int textureWidth = 0, textureHeight = 0;
        SDL_QueryTexture(m_texture, &textureFormat, nullptr, &textureWidth, &textureHeight);
        if (textureFormat != m_textureFormat || textureWidth != m_frameWidth || textureHeight != m_frameHeight) {
            SDL_DestroyTexture(m_texture);
            m_texture = nullptr;
        }
    }
    if (!m_renderer) {
        m_renderer = SDL_CreateRenderer(m_window, -1, 0);
        if (!m_renderer) {
            LOG_WARNING("create renderer is error. [%s]", SDL_GetError());  // log text fixed by the design
            return false;
        }
        PrepareRenderer();
        CGameDispatch::MoveExitWorkFirst();
    }
    if (!m_texture) {
        m_texture = SDL_CreateTexture(m_renderer, m_textureFormat, SDL_TEXTUREACCESS_STREAMING, m_frameWidth,
                                      m_frameHeight);
        if (!m_texture) {
            LOG_WARNING("create texture is error. [%s]", SDL_GetError());  // log text fixed by the design
            return false;
        }
        // A YUV picture has no alpha: blending it would give the same pixels
        // and costs a read of every pixel behind it at each present.
        SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(m_texture, SDL_ScaleModeLinear);
        m_textureDrawn = false;
    }
    using Clock = std::chrono::steady_clock;
    if (timing) timing->textured = Clock::now();
    if (m_textureFormat == SDL_PIXELFORMAT_IYUV)
        SDL_UpdateYUVTexture(m_texture, nullptr, frame.y, frame.width, frame.u, frame.width / 2, frame.v,
                             frame.width / 2);
    else
        SDL_UpdateNVTexture(m_texture, nullptr, frame.y, frame.width, frame.u, frame.width);
    // The texture has its own copy now: the planes are not read again.
    held->reset();
    if (timing) timing->uploaded = Clock::now();
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    SDL_RenderCopy(m_renderer, m_texture, nullptr, &video);
    if (m_renderProbe) m_renderProbe(m_renderer);
    if (timing) timing->rendered = Clock::now();
    SDL_RenderPresent(m_renderer);
    if (timing) timing->presented = Clock::now();
    if (!m_textureDrawn) {
        // The driver compiled what this texture's draw needs and registered
        // the teardown of its compiler and queues meanwhile: the library's
        // exit work, which stops this thread's drawing, goes before it.
        m_textureDrawn = true;
        CGameDispatch::MoveExitWorkFirst();
    }
    return true;
}

void CGameWin::SetRenderProbe(RenderProbe probe) {
    Sdl()->RunOnSdlThread([&] { m_renderProbe = std::move(probe); });
}

void CGameWin::SetTimingProbe(TimingProbe probe) {
    std::lock_guard<std::mutex> lock(m_frameLock);
    m_timingProbe = std::move(probe);
}

uint64_t CGameWin::DroppedFrameCount() {
    std::lock_guard<std::mutex> lock(m_frameLock);
    return m_droppedFrames;
}

bool CGameWin::setEnableMouse(bool enable) {
    if (!m_open) return false;
    // Two host threads switching at once: without the lock one may read the
    // state before the other's switch-off is stored and store its "on" after
    // it, posting nothing, so that the last switch message (read by the
    // event thread, which drops relative movements after a switch-off) says
    // off while the mouse is on. Only the setters take it.
    std::lock_guard<std::mutex> lock(m_mouseSwitchLock);
    if (enable != m_enableMouse) {
        // The time is noted, and the switch posted, before the mouse is on:
        // the event thread never handles a press or a movement of the time
        // off as one made while on.
        (enable ? m_mouseOnTime : m_mouseOffTime) = win::WindowSystemTimeNow();
        const uint32_t number = ++m_mouseSwitchMade;
        const bool posted = win::PostWindowMessage(m_nativeWindow.load(), kWmMouseSwitched, number, enable ? 1 : 0);
        if (!posted && enable) {
            // No message will tell where the switch-on is among the window's
            // events: movements are no longer held to the switch-off.
            PostThroughGate([number](CGameWin* self) { self->OnMouseSwitchRead(number, true); });
        }
    }
    m_enableMouse = enable;
    LOG_TRACE("setEnableMouse end %d", enable ? 1 : 0);
    return true;
}

bool CGameWin::setEnableKeyboard(bool enable) {
    if (!m_open) return false;
    if (enable && !m_enableKeyboard) m_keyboardOnTime = win::WindowSystemTimeNow();
    if (!enable && m_enableKeyboard) m_keyboardOffTime = win::WindowSystemTimeNow();
    m_enableKeyboard = enable;
    LOG_TRACE("setEnableKeyboard %d", enable ? 1 : 0);
    return true;
}

bool CGameWin::setEnableGamePad(bool enable) {
    if (!m_open) return false;
    m_enableGamePad = enable;
    return true;
}

bool CGameWin::setEnableMousePicture(bool enable) {
    if (!m_open) return false;
    m_enableMousePicture = enable;
    return true;
}

bool CGameWin::setEnableGamePadMotor(bool enable) {
    if (!m_open) return false;
    m_enableGamePadMotor = enable;
    return true;
}

bool CGameWin::setEnableHookKeyboard(bool enable) {
    if (!m_open) return false;
    m_enableHookKeyboard = enable;
    if (enable) Sdl()->InstallKeyboardHook();
    else Sdl()->RemoveKeyboardHook();
    return true;
}

bool CGameWin::getEnableStatus(int which) {
    switch (which) {
    case 0: return m_enableMouse;
    case 1: return m_enableKeyboard;
    case 2: return m_enableGamePad;
    case 3: return m_enableMousePicture;
    default: return true;
    }
}

bool CGameWin::setWorkMode(int mode) {
    m_workMode = mode;
    return true;
}

bool CGameWin::setWindowBrightness(float brightness) {
    if (!m_open) return false;
    // Nobody waits for the answer (the export ignores it): the change is
    // posted, so the host's thread never waits for the event thread, and it
    // is made only while the window still exists and is open.
    PostThroughGate([brightness](CGameWin* self) {
        if (!self->m_open) return;
        if (!self->m_window) {
            LOG_ERROR("Failed to get window");
            return;
        }
        if (SDL_SetWindowBrightness(self->m_window, brightness) != 0)
            LOG_ERROR("SetWindowBrightness is error. %s", SDL_GetError());  // log text fixed by the design
    });
    return true;
}

int CGameWin::OnSdlEvent(const SDL_Event& event) {
    auto it = m_handlers.find(event.type);
    if (it == m_handlers.end()) return 0;
    Busy busy(*this, false);
    return (this->*(it->second))(event);
}
