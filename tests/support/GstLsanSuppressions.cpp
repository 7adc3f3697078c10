// For the test programs that run GStreamer (the WebRTC link, linked in as a
// source). GStreamer is initialised once per process and never shut down
// (gst_deinit is not safe while other libraries may still hold its types):
// the plugin registry it loads and the interned strings of GLib's type system
// that libraries' constructors set up stay for the life of the process. Only
// those one-time allocations are named here: a pipeline, element, buffer or
// caps left behind by a link still shows.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:gst_update_registry\n"
           "leak:_dl_init\n";
}

// GLib and GStreamer are built without frame pointers: the fast unwinder
// stops at g_malloc, which would leave the reports above without the frames
// that tell them apart. The full unwinder gives every allocation its stack.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

