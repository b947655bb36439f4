// Version of the library.
#include "internal.h"

// The version as text and in parts; a change must update both.
const char *plk_version(void) { return "0.2.0.10"; }
int plk_version_major(void) { return 0; }
int plk_version_minor(void) { return 2; }
int plk_version_feature(void) { return 0; }
int plk_version_patch(void) { return 10; }
