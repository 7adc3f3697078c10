#pragma once
// The leak reports the test programs leave out, by what they run. A test
// program compiles in one of SdlLsanSuppressions.cpp, GstLsanSuppressions.cpp
// or SdlGstLsanSuppressions.cpp (see tests/CMakeLists.txt); each defines the
// sanitizer's hooks from the lists below.

// SDL is initialised once per process and never shut down (the library's
// design). Under Xvfb without a session bus, libdbus keeps a buffer of its
// failed bus auto-launch; that and what the X and GL libraries under SDL hold
// at exit are not leaks of ours. Only those libraries are named here.
#define KQ_LSAN_SDL_LIST            \
    "leak:libdbus-1.so\n"           \
    "leak:libX11.so\n"              \
    "leak:libxcb.so\n"              \
    "leak:libGLX\n"                 \
    "leak:libGLdispatch\n"          \
    "leak:libLLVM\n"                \
    "leak:swrast_dri.so\n"          \
    "leak:libgallium\n"             \
    "leak:libglapi\n"

// GStreamer (the WebRTC link) is initialised once per process and never shut
// down (gst_deinit is not safe while other libraries may still hold its
// types): the plugin registry it loads and the interned strings of GLib's
// type system that libraries' constructors set up stay for the life of the
// process. Only those one-time allocations are named here: a pipeline,
// element, buffer or caps left behind by a link still shows. The x265
// encoder (the game machine's H.265 encoder in the tests) loses some of its
// own buffers when an encoder is closed after a few frames; those stacks lie
// wholly inside libx265. OpenSSL keeps an error queue and two random
// generators per thread that touches it (GStreamer's DTLS threads); whether
// they are still held at exit depends on which of GStreamer's pooled threads
// did the work, so they are named by OpenSSL's per-thread entry points
// (SSL_get_error among them: the DTLS element asks it after each read, and
// it reaches the error queue through a tail call, with no ERR_ frame).
// GStreamer's RTP manager now and then loses a list node of its own, on a
// streaming thread, when a peer stops in the middle of a stream; that stack
// lies wholly inside GStreamer (no element or object of a link is in it).
// webrtcbin's data channels each push through a source of their own; when a
// pipeline stops while a channel is being opened or closed (one end leaving
// early), a push can meet a released pad, and the source then stays alive,
// tied in a cycle with the error message it posted. That happens on either
// end, the game machine's included, and its blocks are allocated inside
// webrtcbin or by the message an element posts with its details, so those are
// left out: the pipeline, the webrtcbin element and every other element a
// link creates are allocated from the link's code and still show. The ICE
// transport's source reads each packet into a buffer on its own thread; a
// packet that arrives while a link stops can leave that buffer behind (seen
// once in a whole sanitizer run); its stack lies wholly inside libnice and
// its GStreamer element. The data channels' SCTP stack is built into
// webrtcbin's SCTP plugin and shared by the process: the plugin starts it
// when the first association is made and stops it when the last is released.
// That stop fails while the last link's sockets are still closing, and the
// plugin does not look at its result: the next link's first association
// then starts the stack again, over the first set of its tables and its
// thread's block, which are lost. Those are allocated by the stack's own
// start, all their frames inside libgstsctp (seen in about one run in sixty
// of a group of WebRTC tests, under load).
// GLib's slice allocator gives each thread that takes a slice a block of its
// own (its magazines), kept in a thread-specific slot and freed when the
// thread ends. GStreamer's pooled threads end on their own once idle for a
// while; one that ends just as the process exits can be caught by the leak
// check after its slot was cleared and before the block is freed (seen once:
// the block, allocated under gst_message_new_custom on a pooled thread, after
// every test of the program had passed). The slices themselves are cut from
// pages the allocator keeps for the whole process and are never reported one
// by one, so naming g_slice_alloc leaves out that per-thread block and nothing
// a link could lose.
#define KQ_LSAN_GST_LIST            \
    "leak:gst_update_registry\n"    \
    "leak:_dl_init\n"               \
    "leak:libx265.so\n"             \
    "leak:libgstrtpmanager.so\n"    \
    "leak:libgstwebrtc.so\n"        \
    "leak:libgstnice.so\n"          \
    "leak:libgstsctp.so\n"          \
    "leak:gst_element_message_full_with_details\n" \
    "leak:gst_make_element_message_details\n"      \
    "leak:ERR_\n"                   \
    "leak:RAND_get0_\n"             \
    "leak:SSL_get_error\n"          \
    "leak:g_slice_alloc\n"

// GLib and GStreamer are built without frame pointers: the fast unwinder
// stops at g_malloc, which would leave the GStreamer reports above without
// the frames that tell them apart. The full unwinder gives every allocation
// its stack. (It must not meet code that a JIT registered with the unwinder:
// see kq_gst_test_environment in tests/CMakeLists.txt.)
// It costs about half of these programs' time, most of it in frames far from
// the allocation: 16 frames instead of 30 cut a quarter of their CPU time.
// Every entry above matched within 12 frames in a whole sanitizer run of these
// programs. A shorter stack can only make an entry match less, never hide a
// leak: one whose entry lay deeper would be reported, not kept quiet.
//
// The sanitizer also keeps its own record of each thread's dynamic TLS (the
// thread-local blocks of libraries loaded later: GStreamer's plugins and what
// they load), and the leak check scans the ranges it recorded. For a block
// that starts 16 bytes into a page it takes the block's start and size from
// the 16 bytes before it, a layout of C libraries long gone: glibc 2.36 takes
// those blocks from malloc, so about one block in 256 gets a made-up range,
// and the leak check's thread crashes reading it at exit ("Tracer caught
// signal 11", then "LeakSanitizer has encountered a fatal error", with
// "DTLS <n> at <nonsense range>" just before it under log_threads=1). With
// the record off nothing is missed: each of those blocks is a malloc block
// reached from the thread's table of them, itself reached from the thread's
// static TLS, so the leak check scans them as it scans any reachable block.
#define KQ_ASAN_GST_OPTIONS "fast_unwind_on_malloc=0:malloc_context_size=16:intercept_tls_get_addr=0"
