#pragma once

// The version of the package this build makes ("1.0.<build number>").
const char* packageVersion();
