// For the test programs that run GStreamer (the WebRTC link, linked in as a
// source). GStreamer is initialised once per process and never shut down
// (gst_deinit is not safe while other libraries may still hold its types):
// the plugin registry it loads and the interned strings of GLib's type system
// that libraries' constructors set up stay for the life of the process. Only
// those one-time allocations are named here: a pipeline, element, buffer or
// caps left behind by a link still shows. The x265 encoder (the game
// machine's H.265 encoder in the tests) loses some of its own buffers when an
// encoder is closed after a few frames; those stacks lie wholly inside
// libx265. OpenSSL keeps an error queue and two random generators per thread
// that touches it (GStreamer's DTLS threads); whether they are still held
// at exit depends on which of GStreamer's pooled threads did the work, so
// they are named by OpenSSL's per-thread entry points.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:gst_update_registry\n"
           "leak:_dl_init\n"
           "leak:libx265.so\n"
           "leak:ERR_\n"
           "leak:RAND_get0_\n";
}

// GLib and GStreamer are built without frame pointers: the fast unwinder
// stops at g_malloc, which would leave the reports above without the frames
// that tell them apart. The full unwinder gives every allocation its stack.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

