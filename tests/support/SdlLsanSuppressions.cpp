// For the test programs that start SDL (linked in as a source).
#include "LsanSuppressionLists.h"

extern "C" const char* __lsan_default_suppressions() { return KQ_LSAN_SDL_LIST; }
