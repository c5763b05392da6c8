/*
 * Defines the version string; the included header's extern declaration gives it external linkage.
 */
#include "cmd/tampxz/version.h"

const char* const version = "v0.5.11";
