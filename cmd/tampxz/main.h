// The command's entry point, kept apart from main() so that test builds can
// link the same command with other formats.
#pragma once

#include "internal/xio/error.h"
#include "internal/xio/io.h"

// Runs the command with the process's arguments and returns its exit status
// (some paths end the process directly).
int Main(int argc, char** argv);

// Writes the usage text to w.
xio::Error usage(xio::Writer* w);
// Writes the usage text with every option added beyond it to w.
xio::Error longUsage(xio::Writer* w);
