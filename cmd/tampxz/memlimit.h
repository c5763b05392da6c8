// The memory limit of -M: what the decoders allocate at most, and the
// compression settings fitted into it.
#pragma once

#include <cstdint>

#include "cmd/tampxz/options.h"
#include "internal/xio/error.h"
#include "lzma/matchalgorithm.h"

// The smallest dictionary capacity a decoder allocates: the preset's, but
// not beyond the memory limit (and never below the codecs' minimum), so that
// the limit also bounds what the preset would add.
int32_t decoderDictCap(const options& o);

// What a compressor takes memory for: the settings a limit may change.
struct compressionPlan {
  int32_t dictCap = 0;  // the encoder's dictionary capacity
  lzma::MatchAlgorithm matcher = lzma::MatchAlgorithm::HashTable4;
  int32_t workers = 1;  // encoders working at once
  // The input is cut into blocks by the threaded writer (-T other than 1,
  // or a block size given); otherwise one encoder writes one stream.
  bool blocks = false;
  int64_t blockSize = 0;  // the threaded writer's block size; 0 for its default
};

// The most memory, in bytes, that a compressor of plan p takes: each
// worker's encoder (its dictionary and match finder tables) and, when
// cutting blocks, the input and compressed form of every block held.
int64_t compressionMemory(const compressionPlan& p);

// Fits p into limit bytes (0 for no limit), as xz does: first fewer workers,
// down to one, and one worker without blockSizeGiven writes one stream
// without blocks; then a smaller dictionary, through the capacities that
// the headers state exactly (2^n and 3 * 2^(n-1) bytes) down to 4 KiB; a
// block size of the default follows the dictionary. Each change is noted under -v. With adjust false, a plan over
// the limit is an error instead of being changed. When even the smallest
// dictionary does not fit, the error names the memory it needs.
xio::Error fitCompression(int64_t limit, bool adjust, bool blockSizeGiven, compressionPlan* p);
