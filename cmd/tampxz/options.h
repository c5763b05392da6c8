// The command-line options of one run, shared by every operand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/tampxz/lzmaopts.h"
#include "internal/xio/error.h"
#include "xz/format.h"

struct options {
  bool help = false;        // print the usage text and stop
  bool stdout_ = false;     // write to standard output; never delete inputs
  bool decompress = false;  // decompress instead of compress
  bool force = false;       // overwrite targets, accept links and special bits, write to a terminal
  std::string format;       // "auto", "xz", "lzma" or "alone"; after normalizeFormat "xz" or
                            // "lzma" ("auto" only while decompressing, until detected)
  bool keep = false;        // never delete input files
  bool license = false;     // print the licence texts and stop
  bool version = false;     // print the version and stop
  int32_t quiet = 0;        // how often -q was given
  int32_t verbose = 0;      // how often -v was given
  int32_t preset = 0;       // compression preset 0 to 9 (default 6)
  std::string cpuprofile;   // CPU profile file; empty for none

  // Options beyond the usage text, one group per feature.
  // Operation modes.
  bool longHelp = false;  // print the usage text with the added options and stop
  bool list = false;      // list the streams and blocks of .xz files
  bool test = false;      // decompress and verify, writing nothing
  bool robot = false;       // --robot: -l, --info-memory and -V in xz's scripting formats
  bool infoMemory = false;  // --info-memory: print the memory and the limits and stop

  // Files: checks, suffixes, memory, durability.
  std::string check;      // -C as typed: "none", "crc32", "crc64" or "sha256"; empty: default
  int32_t checkID = -1;   // after resolveFileOptions: the xz check identifier, -1 for the default
  std::string suffix;     // -S: the suffix to write and recognise besides the format's own
  std::string memlimit;   // -M as typed
  // The limits as typed: -M sets all three, the long options one each.
  std::string memlimitCompress, memlimitDecompress, memlimitMTDecompress;
  bool noAdjust = false;  // --no-adjust: a compressor over the limit is an error
  int64_t memLimitMT = 0;  // after resolveFileOptions: the limit of threaded decompression
  int64_t memLimit = 0;   // after resolveFileOptions: the memory limit in bytes, 0 for none;
                          // decoders and threaded coders stay within it
  bool noSync = false;    // --no-sync: delete inputs without first syncing the outputs
  std::string fileList;   // --files or --files0: where more operands are listed ("-": standard input)
  char fileListSep = '\n';  // what ends each name there: a line end, or NUL for --files0

  // Compression: extreme presets.
  bool extreme = false;  // choose operations by price (-e): smaller output, slower

  // Threads and blocks.
  int32_t threads = 1;    // -T: workers; 0 for one per available core
  int64_t blockSize = 0;  // --block-size: uncompressed bytes per .xz block; 0 when not given
  int32_t flushTimeout = 0;  // --flush-timeout: milliseconds without input before a flush; 0 for none
  std::vector<int64_t> blockList;  // --block-list: the blocks' sizes, the last repeating (0: the rest)

  // Filters.
  xz::filterList filters;  // --x86 ... --delta in the order given; they go before LZMA2
  lzmaOptions lzma;        // --lzma1 or --lzma2, the last filter of the chain

  // Reading: what decompression accepts and how it writes.
  bool singleStream = false;  // --single-stream: stop after the first .xz stream
  bool ignoreCheck = false;   // --ignore-check: do not verify the blocks' checks
  bool noSparse = false;      // --no-sparse: write runs of zeros instead of holes

  // Messages: -Q/--no-warn.
  bool noWarn = false;  // warnings do not make the exit status 2

  // Random access.
  std::string range;         // --range as typed: START[:LENGTH]; empty for all the data
  int64_t rangeStart = -1;   // after resolveRange: the first byte, -1 for no range
  int64_t rangeLength = -1;  // after resolveRange: the byte count, -1 for to the end

  // Set while an operand is opened for decompression.
  std::vector<int64_t> sizeHints;  // its blocks' sizes from the index of its one .xz stream

  // Registers the options with gflag::CommandLine and stores their defaults.
  // Called once; a second call stops with a fatal internal error.
  void Init();
};

// One entry of the long help: the option's names and arguments as shown,
// and its description, lines separated by line ends.
struct helpLine {
  std::string flags;
  std::string text;
};
// The entries of the options beyond the usage text, in the order Init
// registered them.
const std::vector<helpLine>& longHelpLines();

// Turns the format name into "xz" or "lzma" ("auto" stays while
// decompressing); an unknown name gives "format %q unsupported".
xio::Error normalizeFormat(options& o);

// Checks and converts the options of the Files group: the check name, the
// suffix and the memory limit.
xio::Error resolveFileOptions(options& o);
