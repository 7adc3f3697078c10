// For the test programs that run GStreamer (the WebRTC link) without SDL
// (linked in as a source).
#include "LsanSuppressionLists.h"

extern "C" const char* __lsan_default_suppressions() { return KQ_LSAN_GST_LIST; }
extern "C" const char* __asan_default_options() { return KQ_ASAN_GST_OPTIONS; }
