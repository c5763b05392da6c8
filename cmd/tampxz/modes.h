// The operation modes besides compressing and decompressing.
#pragma once

#include <string>
#include <vector>

#include "cmd/tampxz/options.h"
#include "internal/xio/error.h"

// -l: lists the streams and blocks of each .xz operand on standard output,
// read from the file's end without decompressing; a totals line follows for
// several operands. Returns the exit status: 1 if any operand failed (each
// failure is logged with the operand's name).
int listFiles(const std::vector<std::string>& operands, options& o);

// -t: decompresses path and verifies it, writing nothing and deleting
// nothing. A failure is logged with the operand's name and returned.
xio::Error testFile(const std::string& path, options& o);

// --info-memory: prints the physical memory, the processor threads and the
// memory limits in force (those of -M); with --robot as one tab-separated
// line. Returns the exit status.
int printInfoMemory(const options& o);

// -V with --robot: the version as KEY=NUMBER lines, numbered as xz numbers
// its releases. Returns the exit status.
int printRobotVersion(const char* version);
