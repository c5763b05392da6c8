// Compresses a file in memory to .xz and to .lzma with one call each, at the
// preset the command would use, and decompresses both again with a limit on
// the output size.
//
//   buffers FILE [PRESET]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "lzma/lzma.h"
#include "xz/xz.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: buffers FILE [PRESET]\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "buffers: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  int preset = argc == 3 ? std::atoi(argv[2]) : lzma::DefaultPreset;

  // The writer configurations of the command's -0 ... -9.
  xio::Result<xz::WriterConfig> xzConfig = xz::PresetWriterConfig(preset);
  xio::Result<lzma::WriterConfig> lzmaConfig = lzma::PresetWriterConfig(preset);
  if (xzConfig.err || lzmaConfig.err) {
    std::fprintf(stderr, "buffers: %s\n", (xzConfig.err ? xzConfig.err : lzmaConfig.err).c_str());
    return 1;
  }

  xio::Result<std::vector<uint8_t>> xzData = xz::CompressBuffer(data, xzConfig.value);
  xio::Result<std::vector<uint8_t>> lzData = lzma::CompressBuffer(data, lzmaConfig.value);
  if (xzData.err || lzData.err) {
    std::fprintf(stderr, "buffers: %s\n", (xzData.err ? xzData.err : lzData.err).c_str());
    return 1;
  }

  // Never more output than the original size: a larger result is refused
  // with lzma::ErrOutputLimit instead of filling memory.
  xio::Result<std::vector<uint8_t>> xzBack = xz::DecompressBuffer(xzData.value, data.size());
  xio::Result<std::vector<uint8_t>> lzBack = lzma::DecompressBuffer(lzData.value, data.size());
  if (xzBack.err || lzBack.err) {
    std::fprintf(stderr, "buffers: %s\n", (xzBack.err ? xzBack.err : lzBack.err).c_str());
    return 1;
  }
  if (xzBack.value != data || lzBack.value != data) {
    std::fprintf(stderr, "buffers: the data differ after decompressing\n");
    return 1;
  }
  std::printf("%s: %zu bytes, .xz %zu bytes, .lzma %zu bytes at preset %d\n", argv[1], data.size(),
              xzData.value.size(), lzData.value.size(), preset);
  return 0;
}
