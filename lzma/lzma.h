// The LZMA codec: the public interface of the component.
//
//   lzma::WriterConfig{...}.NewWriter(sink)   writes a .lzma stream
//   lzma::ReaderConfig{...}.NewReader(src)    reads a .lzma stream
//   lzma::Writer2Config{...}.NewWriter2(sink) writes LZMA2 data
//   lzma::Reader2Config{...}.NewReader2(src)  reads LZMA2 data
//   lzma::PresetWriterConfig(preset)     the command's -0 ... -9 for .lzma
//   lzma::CompressBuffer, DecompressBuffer one call for data in memory
//   lzma::ValidHeader(bytes), lzma::HeaderLen recognise a .lzma header
//   lzma::Properties, MatchAlgorithm, MinDictCap, MaxDictCap
//   lzma::LimitedByteWriter, ErrLimit, ErrNoSpace
#pragma once

#include "lzma/buffer.h"
#include "lzma/bytewriter.h"
#include "lzma/header.h"
#include "lzma/matchalgorithm.h"
#include "lzma/oneshot.h"
#include "lzma/preset.h"
#include "lzma/properties.h"
#include "lzma/reader.h"
#include "lzma/reader2.h"
#include "lzma/writer.h"
#include "lzma/writer2.h"
