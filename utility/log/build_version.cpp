/*
 * Returns the package version fixed in build_info.h at build time.
 */
#include "utility/log/build_version.h"

#include "build_info.h"

const char* packageVersion() { return TOLVANE_PACKAGE_VERSION; }
