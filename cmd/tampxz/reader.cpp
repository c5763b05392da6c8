// The input side of an operand.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/tampxz/checkwarn.h"
#include "cmd/tampxz/fileinput.h"
#include "cmd/tampxz/pipeline.h"
#include "cmd/tampxz/range.h"

namespace {
constexpr mode_t specialBits = S_ISUID | S_ISGID | S_ISVTX;
// The read size of an input to decompress: a quarter of the reads of 4 KiB
// pieces; larger pieces gained nothing measurable and raise the resident
// size of every input.
constexpr size_t decompressReadSize = 16 << 10;
}  // namespace

namespace {
// A named pipe or a character device (a terminal, /dev/stdin, the pipe of
// <(cmd)), read as a stream.
bool isStream(mode_t m) { return S_ISFIFO(m) || S_ISCHR(m); }
}  // namespace

xio::Result<std::unique_ptr<osFile>> openFile(const std::string& path, const options& o) {
  if (path == "-") return {osFile::Stdin(), xio::Error()};
  // Testing and listing only read, and -c only writes to standard output:
  // a link or special bits are no reason to refuse, as nothing is replaced
  // or deleted. Pipes and devices are read too, except by -l, which needs
  // the index at a file's end.
  const bool readOnly = o.stdout_ || o.test || o.list;
  const bool lenient = o.force || readOnly;
  const bool streams = readOnly && !o.list;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {nullptr, sysPathError(path, errno)};
  if (!S_ISREG(st.st_mode) && !(S_ISLNK(st.st_mode) && lenient) && !(isStream(st.st_mode) && streams)) {
    return {nullptr, userPathError(path, errNoRegular)};
  }
  // Non-blocking, so that a named pipe that is not to be read cannot hang
  // the open; it is refused below. A pipe that is to be read is opened
  // blocking, to wait for its writer as a reader of a pipe expects.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  struct stat target;
  if (!(streams && ::stat(path.c_str(), &target) == 0 && S_ISFIFO(target.st_mode))) flags |= O_NONBLOCK;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return {nullptr, sysPathError(path, errno)};
  auto f = std::make_unique<osFile>(fd, path);
  if (::fstat(fd, &st) != 0) return {nullptr, sysPathError(path, errno)};
  if (!S_ISREG(st.st_mode) && !(isStream(st.st_mode) && streams)) {
    return {nullptr, userPathError(path, errNoRegular)};
  }
  if ((st.st_mode & specialBits) && !lenient) {
    return {nullptr, userPathError(path, xio::Error::New("setuid, setgid and/or sticky bit set"))};
  }
  // O_NONBLOCK changes nothing for a regular file; a stream is read
  // blocking.
  if (isStream(st.st_mode) && (flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, O_RDONLY) != 0) {
    return {nullptr, sysPathError(path, errno)};
  }
  f->setOpenStat(st);
  return {std::move(f), xio::Error()};
}

namespace {

// Files below this size are not looked into: the sizes matter for outputs
// of megabytes, and many small files should not pay for the reads.
constexpr int64_t minHintedFile = 16 << 10;
// The most memory the index's records may take for the hints, and at most a
// quarter of -M: an index of more blocks gives none, as the decoder does not
// need them.
constexpr int64_t maxHintMemory = 2 << 20;

// The uncompressed sizes of the blocks of a file that holds one .xz stream,
// read from its index with a few reads at its end; empty for any other file.
// The decoder backs its dictionary by them, so that an output of a few
// megabytes takes only the memory it fills.
std::vector<int64_t> blockSizesOf(const osFile& f, int64_t size, int64_t memLimit) {
  if (size < minHintedFile) return {};
  fdReaderAt at(f);
  const int64_t budget = memLimit > 0 ? std::max<int64_t>(std::min(maxHintMemory, memLimit / 4), 1) : maxHintMemory;
  xio::Result<std::vector<xz::StreamInfo>> s = xz::ReadStreams(at, size, budget);
  if (s.err || s.value.size() != 1 || s.value[0].offset != 0) return {};
  std::vector<int64_t> sizes;
  for (const xz::BlockInfo& b : s.value[0].blocks) sizes.push_back(b.rec.uncompressedSize);
  return sizes;
}

}  // namespace

xio::Result<std::unique_ptr<reader>> newReader(const std::string& path, options& o) {
  xio::Result<std::unique_ptr<osFile>> f = openFile(path, o);
  if (f.err) return {nullptr, f.err};
  auto r = std::make_unique<reader>();
  r->f_ = std::move(f.value);
  // Taken before the first read can change the access time.
  if (!r->f_->isStdin()) {
    r->attrs_ = r->f_->openStat() ? attributesOf(*r->f_->openStat()) : attributesOf(r->f_->fd());
  }
  // Compressed input is read in large pieces: a system call per piece,
  // and the decoder's careful steps near the end of each piece, then cost
  // little. A regular file (standard input may be one too) can also be read
  // at offsets, by the threaded decompressor's workers.
  const bool threaded = o.decompress && o.threads != 1;
  struct stat st;
  if (r->f_->openStat()) {
    st = *r->f_->openStat();
  } else if (!o.decompress || ::fstat(r->f_->fd(), &st) != 0) {
    st.st_mode = 0;
  }
  if (threaded && S_ISREG(st.st_mode)) {
    auto fi = std::make_unique<fileInput>(r->f_.get(), decompressReadSize, int64_t(st.st_size));
    r->in_ = fi.get();
    r->br_ = std::move(fi);
  } else {
    r->br_ = std::make_unique<xio::BufferedReader>(r->f_.get(), o.decompress ? decompressReadSize : 4096);
  }
  if (o.decompress) checkwarn::Begin(displayName(path));
  if (o.decompress && o.rangeStart >= 0 && S_ISREG(st.st_mode)) {
    if (std::unique_ptr<xio::Reader> s = newSeekableRange(*r->f_, int64_t(st.st_size), o)) {
      r->format_ = "xz";
      r->dec_ = std::move(s);
      r->src_ = r->dec_.get();
      r->keep_ = true;
      return {std::move(r), xio::Error()};
    }
  }
  if (o.decompress) {
    o.sizeHints = S_ISREG(st.st_mode) ? blockSizesOf(*r->f_, int64_t(st.st_size), o.memLimit) : std::vector<int64_t>{};
    xio::Result<std::unique_ptr<xio::Reader>> d = newDecompressor(r->br_.get(), o, &r->format_);
    if (d.err) return {nullptr, userPathError(displayName(path), d.err)};
    r->dec_ = o.rangeStart >= 0 ? newStreamedRange(std::move(d.value), o) : std::move(d.value);
    r->src_ = r->dec_.get();
  } else {
    r->src_ = r->br_.get();
  }
  // Part of the data is no replacement for the input.
  r->keep_ = o.keep || o.stdout_ || o.rangeStart >= 0;
  return {std::move(r), xio::Error()};
}

bool reader::fromFile(const xio::Error& err) const {
  return f_ && (err == f_->lastError() || (in_ && in_->ownError(err)));
}

uint32_t reader::Perm() const {
  if (f_ && f_->openStat()) return f_->openStat()->st_mode & 0777;
  struct stat st;
  if (!f_ || ::fstat(f_->fd(), &st) != 0) return 0666;
  return st.st_mode & 0777;
}

xio::Error reader::Close() {
  if (!open_) return errInval;
  open_ = false;
  if (f_->isStdin()) return xio::Error();
  return f_->Close();
}
