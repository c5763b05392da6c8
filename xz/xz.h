// The xz container: the public interface of the component.
//
//   xz::WriterConfig{...}.NewWriter(sink)  writes one .xz stream
//   xz::ReaderConfig{...}.NewReader(src)   reads concatenated .xz streams
//   xz::PresetWriterConfig(preset)      the command's -0 ... -9 for .xz
//   xz::ParallelWriterConfig{...}.NewWriter(sink)  the same with blocks
//                                            compressed by several workers
//   xz::ParallelReaderConfig{...}.NewReader(src)  the same reading, blocks
//                                            decoded by several workers
//   xz::SeekableReaderConfig{...}.Open(file, size)  random access: reads at
//                                            uncompressed offsets decode only
//                                            the blocks that cover them
//   xz::CompressBuffer, DecompressBuffer   one call for data in memory
//   xz::filters::ParseFilter("x86", "start=N")  a delta or branch filter
//                                            for WriterConfig::Filters
//   xz::ValidHeader(bytes), xz::HeaderLen  recognise a stream header
//   xz::None, CRC32, CRC64, SHA256         check identifiers
#pragma once

#include "xz/filters/filters.h"
#include "xz/format.h"
#include "xz/oneshot.h"
#include "xz/preset.h"
#include "xz/parallel_reader.h"
#include "xz/parallel_writer.h"
#include "xz/reader.h"
#include "xz/seekable.h"
#include "xz/writer.h"
