// --files and --files0: operands read from a file, or from standard input.
#pragma once

#include <string>
#include <vector>

#include "internal/xio/error.h"

// Reads the names in the file list ("-" for standard input), each ended by
// sep (a line end for --files, NUL for --files0), and appends them to names.
// Empty names are skipped. The last name of a --files list may lack its
// line end; in a --files0 list it may not, since a list cut short there
// (a killed find -print0) would name a file that was not meant.
xio::Error readFileList(const std::string& list, char sep, std::vector<std::string>* names);
