// --range=START[:LENGTH]: only those bytes of an operand's uncompressed data
// are written (or tested). A seekable .xz file is read through its index,
// decoding only the blocks that cover the range; any other input is decoded
// from its start and the bytes before the range are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cmd/tampxz/options.h"
#include "cmd/tampxz/osfile.h"
#include "internal/xio/io.h"

// Parses START[:LENGTH] into o.rangeStart and o.rangeLength (-1 for "to the
// end"); both take the units of --block-size.
xio::Error resolveRange(options& o);

// A reader of the range of the .xz file f (size bytes) through its index, or
// no reader when f cannot be read that way (not .xz, or its indexes do not
// read), and the caller decodes the stream instead.
std::unique_ptr<xio::Reader> newSeekableRange(const osFile& f, int64_t size, const options& o);

// The range of what dec delivers: the bytes before it are read and dropped.
std::unique_ptr<xio::Reader> newStreamedRange(std::unique_ptr<xio::Reader> dec, const options& o);
