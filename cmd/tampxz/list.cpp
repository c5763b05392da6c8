// -l/--list: the layout of .xz files, read from their ends by seeking.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "cmd/tampxz/modes.h"
#include "cmd/tampxz/pipeline.h"
#include "cmd/tampxz/units.h"
#include "internal/xio/format.h"
#include "lzma/header.h"
#include "xz/streams.h"

namespace {

// What is listed of one file, or of all files together.
struct summary {
  int64_t streams = 0, blocks = 0, compressed = 0, uncompressed = 0, padding = 0;
  std::vector<uint8_t> checks;  // in order of first appearance

  // Each file's sizes are within the signed range; their totals over many
  // files stop at its end instead of wrapping.
  static int64_t sum(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
  }
  void add(const summary& s) {
    streams = sum(streams, s.streams);
    blocks = sum(blocks, s.blocks);
    compressed = sum(compressed, s.compressed);
    uncompressed = sum(uncompressed, s.uncompressed);
    padding = sum(padding, s.padding);
    for (uint8_t c : s.checks) addCheck(c);
  }
  void addCheck(uint8_t c) {
    if (std::find(checks.begin(), checks.end(), c) == checks.end()) checks.push_back(c);
  }
  std::string checkNames(const char* sep) const {
    std::string s;
    for (uint8_t c : checks) s += (s.empty() ? "" : sep) + xz::flagString(c);
    return s;
  }
};

summary summarize(const std::vector<xz::StreamInfo>& streams, int64_t fileSize) {
  summary s;
  s.compressed = fileSize;
  for (const xz::StreamInfo& st : streams) {
    s.streams++;
    s.blocks += int64_t(st.blocks.size());
    s.uncompressed += st.uncompressedSize();
    s.padding += st.padding;
    s.addCheck(st.flags);
  }
  return s;
}

const char listHeading[] = "Strms  Blocks   Compressed Uncompressed  Ratio  Check   Filename\n";

void printRow(const summary& s, const std::string& name) {
  static bool headed = false;  // the heading comes before the first row
  if (!headed) std::printf("%s", listHeading);
  headed = true;
  std::printf("%5lld %7lld %12s %12s  %5s  %-7s %s\n", (long long)s.streams, (long long)s.blocks,
              humanSize(s.compressed).c_str(), humanSize(s.uncompressed).c_str(),
              ratioText(s.compressed, s.uncompressed).c_str(), s.checkNames(",").c_str(),
              name.c_str());
}

// A size in full, with the exact count after a rounded one.
std::string sizeInFull(int64_t n) {
  std::string h = humanSize(n);
  if (n < 10240) return h;
  return h + xio::Sprintf(" (%lld B)", (long long)n);
}

// The totals block of -v; files is the number of files for the totals of
// several, else 0.
void printTotals(const summary& s, int files) {
  if (files > 0) std::printf("  Number of files:   %d\n", files);
  std::printf("  Streams:           %lld\n", (long long)s.streams);
  std::printf("  Blocks:            %lld\n", (long long)s.blocks);
  std::printf("  Compressed size:   %s\n", sizeInFull(s.compressed).c_str());
  std::printf("  Uncompressed size: %s\n", sizeInFull(s.uncompressed).c_str());
  std::printf("  Ratio:             %s\n", ratioText(s.compressed, s.uncompressed).c_str());
  std::printf("  Check:             %s\n", s.checkNames(", ").c_str());
  std::printf("  Stream padding:    %s\n", sizeInFull(s.padding).c_str());
}

// The per-stream and per-block tables of -v; reads each block header for
// its length and filters.
xio::Error printDetail(xz::ReaderAt& f, const std::vector<xz::StreamInfo>& streams) {
  std::printf("  Streams:\n");
  std::printf("    Stream    Blocks      CompOffset    UncompOffset        CompSize"
              "      UncompSize  Ratio  Check    Padding\n");
  int i = 0;
  for (const xz::StreamInfo& s : streams) {
    std::printf("    %6d %9zu %15lld %15lld %15lld %15lld  %5s  %-7s %8lld\n", ++i, s.blocks.size(),
                (long long)s.offset, (long long)s.uncompressedOffset, (long long)s.size(),
                (long long)s.uncompressedSize(), ratioText(s.size(), s.uncompressedSize()).c_str(),
                xz::flagString(s.flags).c_str(), (long long)s.padding);
  }
  std::printf("  Blocks:\n");
  std::printf("    Stream     Block      CompOffset    UncompOffset       TotalSize"
              "      UncompSize  Ratio  Check    Header  Filters\n");
  i = 0;
  for (const xz::StreamInfo& s : streams) {
    i++;
    int j = 0;
    for (const xz::BlockInfo& b : s.blocks) {
      xz::blockHeaderResult bh = xz::ReadBlockHeaderAt(f, b);
      if (bh.err) {
        return xio::Error::Errorf("stream %d block %d: %s", i, j + 1,
                                  bh.err == xio::ErrEOF ? "block header cut short" : bh.err.c_str());
      }
      std::string filters;
      for (const auto& flt : bh.h.filters) filters += (filters.empty() ? "" : ", ") + flt->String();
      std::printf("    %6d %9d %15lld %15lld %15lld %15lld  %5s  %-7s %6d  %s\n", i, ++j,
                  (long long)b.compressedOffset, (long long)b.uncompressedOffset,
                  (long long)b.totalSize(), (long long)b.rec.uncompressedSize,
                  ratioText(b.totalSize(), b.rec.uncompressedSize).c_str(),
                  xz::flagString(s.flags).c_str(), bh.n, filters.c_str());
    }
  }
  return xio::Error();
}

// Reads the layout of one operand; on success fills s and, with -v, prints
// its detail.
xio::Error listFile(const std::string& path, options& o, int index, int count, summary* out) {
  xio::Result<std::unique_ptr<osFile>> f = openFile(path, o);
  if (f.err) return f.err;
  const std::string name = displayName(path);
  off_t size = ::lseek(f.value->fd(), 0, SEEK_END);
  if (size < 0) {
    return userPathError(name, xio::Error::New("cannot list: the input cannot be seeked"));
  }
  fdReaderAt at(*f.value);
  uint8_t head[lzma::HeaderLen];
  xio::IOResult hr{0, xio::Error()};
  while (hr.n < sizeof head) {
    xio::IOResult r = at.ReadAt(std::span<uint8_t>(head + hr.n, sizeof head - hr.n), int64_t(hr.n));
    hr.n += r.n;
    if (r.err || r.n == 0) break;
  }
  if (hr.n < size_t(xz::HeaderLen) || !xz::ValidHeader(std::span<const uint8_t>(head, xz::HeaderLen))) {
    if (hr.n == sizeof head && lzma::ValidHeader(head)) {
      return userPathError(name, xio::Error::New("cannot list .lzma files: the format has no index"));
    }
    return userPathError(name, errInvalidFormat);
  }
  xio::Result<std::vector<xz::StreamInfo>> streams = xz::ReadStreams(at, int64_t(size), o.memLimit);
  if (streams.err) return userPathError(name, streams.err);
  *out = summarize(streams.value, int64_t(size));
  if (o.verbose < 1) {
    printRow(*out, name);
    return xio::Error();
  }
  std::printf("%s%s (%d/%d)\n", index > 1 ? "\n" : "", name.c_str(), index, count);
  printTotals(*out, 0);
  if (xio::Error err = printDetail(at, streams.value)) return userPathError(name, err);
  return xio::Error();
}

}  // namespace

int listFiles(const std::vector<std::string>& operands, options& o) {
  int exit = 0, listed = 0, i = 0;
  summary total;
  for (const std::string& path : operands) {
    summary s;
    std::fflush(stdout);  // the rows so far come before any message
    if (xio::Error err = listFile(path, o, ++i, int(operands.size()), &s)) {
      std::fflush(stdout);
      printErr(err);
      exit = 1;
      continue;
    }
    listed++;
    total.add(s);
  }
  if (operands.size() > 1 && listed > 0) {
    if (o.verbose < 1) {
      std::printf("%s\n", std::string(79, '-').c_str());
      printRow(total, xio::Sprintf("%d file%s", listed, listed == 1 ? "" : "s"));
    } else {
      std::printf("\nTotals:\n");
      printTotals(total, listed);
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    printErr(xio::Error::New("write error on standard output"));
    exit = 1;
  }
  return exit;
}
