// The program a suite runs, fixed when the suite is linked: the build as
// shipped, or the sanitizer build.
#include "tests/support/run_kelpie.h"

const char* kelpie_binary_path() { return KELPIE_BINARY_PATH; }
