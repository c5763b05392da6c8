// The file pipeline and the format registry.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cmd/tampxz/options.h"
#include "internal/xio/bufio.h"
#include "internal/xio/error.h"
#include "internal/xio/io.h"

// One registry entry: how to make a compressor and a decompressor of a
// format, and how to recognise it.
struct format {
  // A compressor writing into w; its Close ends the compressed stream without
  // closing w.
  std::function<xio::Result<std::unique_ptr<xio::WriteCloser>>(xio::BufferedWriter* w, options& o)>
      newCompressor;
  // A decompressor reading from r, the same buffered source validHeader saw.
  std::function<xio::Result<std::unique_ptr<xio::Reader>>(xio::BufferedReader* r, options& o)>
      newDecompressor;
  // True if the buffered input begins with a valid header of the format;
  // looks ahead with Peek and consumes nothing.
  std::function<bool(xio::BufferedReader* br)> validHeader;
  // Whether "auto" tries this format; a format with no header to recognise
  // is read only when named.
  bool detectable = true;
};

// Enters a format under name. Safe to call from static initialisers. Returns
// false, and changes nothing, if the name is already registered.
bool registerFormat(const std::string& name, format f);

// Processes one operand: compresses or decompresses path (or "-", standard
// input) to its target or to standard output. Every failure has been logged
// at the warning level when it returns.
xio::Error processFile(const std::string& path, options& o);

// An error naming a file: "path: " followed by the text of err (which it
// wraps, so Is finds err).
xio::Error userPathError(const std::string& path, const xio::Error& err);

// Fixed errors of the pipeline.
extern const xio::Error errBase;           // "name has no base part"
extern const xio::Error errInval;          // "invalid value"
extern const xio::Error errNoRegular;      // "no regular file"
extern const xio::Error errInvalidFormat;  // "file format not recognized"
extern const xio::Error errSameName;       // the target would be the input itself
