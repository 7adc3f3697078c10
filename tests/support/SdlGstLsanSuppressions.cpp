// For the test programs that start SDL and run GStreamer (sessions whose
// WebRTC link feeds a game window; linked in as a source).
#include "LsanSuppressionLists.h"

extern "C" const char* __lsan_default_suppressions() { return KQ_LSAN_SDL_LIST KQ_LSAN_GST_LIST; }
extern "C" const char* __asan_default_options() { return KQ_ASAN_GST_OPTIONS; }
