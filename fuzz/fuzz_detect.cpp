// Fuzzes format detection and decompression as the command does them: the
// input is written to a file and run through the file pipeline with
// "-d -c -F auto", with both format entries registered. The output goes to
// /dev/null. Any input must end in success or a logged error.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmd/tampxz/file.h"
#include "cmd/tampxz/options.h"
#include "internal/xlog/xlog.h"

namespace {

std::string inputPath() {
  static std::string path = [] {
    char tmpl[] = "/tmp/fuzz_detect.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    close(fd);
    // Decompressed data to standard output must not reach the fuzzer's output.
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
    close(null);
    xlog::SetFlags(xlog::Lnowarn | xlog::Lnoprint | xlog::Lnodebug);
    return std::string(tmpl);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = inputPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  options o;
  o.decompress = true;
  o.stdout_ = true;
  o.format = "auto";
  o.preset = 0;  // the smallest dictionary floor, so headers decide
  processFile(path, o);
  return 0;
}
