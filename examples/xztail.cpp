// Prints the last lines of a large .xz file, such as a rotated log, by
// decoding only the blocks at its end: the index at the end of the file gives
// every block's place, and the seekable reader decodes just the blocks that
// cover each read. A file of one block is decoded from its start.
//
//   xztail [-n LINES] FILE.xz
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xz/xz.h"

namespace {

// A file read at offsets with pread, which several threads may call at once.
class fileAt : public xz::ReaderAt {
 public:
  explicit fileAt(int fd) : fd_(fd) {}
  xio::IOResult ReadAt(std::span<uint8_t> p, int64_t off) override {
    ssize_t n;
    do {
      n = ::pread(fd_, p.data(), p.size(), off_t(off));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {0, xio::Error::New(std::strerror(errno))};
    if (n == 0) return {0, xio::ErrEOF};
    return {size_t(n), xio::Error()};
  }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  long lines = 10;
  int arg = 1;
  if (argc == 4 && std::strcmp(argv[1], "-n") == 0) {
    lines = std::strtol(argv[2], nullptr, 10);
    arg = 3;
  }
  if (arg != argc - 1 || lines < 0) {
    std::fprintf(stderr, "usage: xztail [-n LINES] FILE.xz\n");
    return 2;
  }
  const char* name = argv[arg];
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::fprintf(stderr, "xztail: %s: %s\n", name, std::strerror(errno));
    return 1;
  }
  fileAt at(fd);
  auto r = xz::SeekableReaderConfig{}.Open(&at, int64_t(st.st_size));
  if (r.err) {
    std::fprintf(stderr, "xztail: %s: %s\n", name, r.err.message().c_str());
    return 1;
  }
  xz::SeekableReader& s = *r.value;

  // Reads backwards in growing pieces until enough line ends are in view.
  std::vector<uint8_t> tail;
  int64_t start = s.Size();
  for (int64_t piece = 64 << 10; start > 0; piece *= 2) {
    int64_t from = std::max<int64_t>(start - piece, 0);
    std::vector<uint8_t> buf(size_t(start - from));
    xio::IOResult k = s.ReadAt(buf, from);
    if (k.err && k.err != xio::ErrEOF) {
      std::fprintf(stderr, "xztail: %s: %s\n", name, k.err.message().c_str());
      return 1;
    }
    tail.insert(tail.begin(), buf.begin(), buf.end());
    start = from;
    long seen = 0;
    for (size_t i = 0; i + 1 < tail.size(); i++) seen += tail[i] == '\n';
    if (seen >= lines) break;
  }
  // The last `lines` lines: after the (lines)th line end from the back,
  // not counting one that ends the data.
  size_t cut = 0;
  long seen = 0;
  for (size_t i = tail.size(); i-- > 0;) {
    if (tail[i] == '\n' && i + 1 < tail.size() && ++seen == lines) {
      cut = i + 1;
      break;
    }
  }
  if (lines == 0) cut = tail.size();
  std::fwrite(tail.data() + cut, 1, tail.size() - cut, stdout);
  ::close(fd);
  return 0;
}
