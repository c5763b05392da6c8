// -l/--list: the layout of .xz files, read from their ends by seeking.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "cmd/tampxz/modes.h"
#include "cmd/tampxz/pipeline.h"
#include "internal/xio/format.h"
#include "lzma/header.h"
#include "xz/filters/filters.h"
#include "xz/lzmafilter.h"
#include "xz/streams.h"

namespace {

// The listing is laid out as xz lays out its own, field for field, so that
// scripts and eyes can compare the two.

constexpr int64_t KiB = 1024, MiB = KiB * KiB;

// The name of a check: the four known ones as xz names them, any other
// identifier as "Unknown-N".
std::string checkName(uint8_t id) {
  switch (id) {
    case xz::None: return "None";
    case xz::CRC32: return "CRC32";
    case xz::CRC64: return "CRC64";
    case xz::SHA256: return "SHA-256";
    default: return xio::Sprintf("Unknown-%d", int(id));
  }
}

// A size as the tables show it: whole bytes up to 9999, else one decimal in
// the first binary unit that keeps the number below 10000.
std::string listSize(int64_t n) {
  if (n < 10000) return xio::Sprintf("%lld B", (long long)n);
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = double(n) / 1024;
  size_t u = 0;
  while (v >= 10000 && u + 1 < std::size(units)) {
    v /= 1024;
    u++;
  }
  return xio::Sprintf("%.1f %s", v, units[u]);
}

// With the exact count after a rounded size.
std::string sizeInFull(int64_t n) {
  std::string h = listSize(n);
  if (n < 10000) return h;
  return h + xio::Sprintf(" (%lld B)", (long long)n);
}

// compressed / uncompressed with three decimals; "---" where that says
// nothing (no data) or does not fit the column (above 9.999).
std::string listRatio(int64_t compressed, int64_t uncompressed) {
  if (uncompressed <= 0) return "---";
  double r = double(compressed) / double(uncompressed);
  if (r > 9.999) return "---";
  return xio::Sprintf("%.3f", r);
}

// A size in an option's text: in MiB or KiB where it divides evenly.
std::string optionSize(uint64_t n) {
  if (n != 0 && n % uint64_t(MiB) == 0) return xio::Sprintf("%lluMiB", (unsigned long long)(n / uint64_t(MiB)));
  if (n != 0 && n % uint64_t(KiB) == 0) return xio::Sprintf("%lluKiB", (unsigned long long)(n / uint64_t(KiB)));
  return xio::Sprintf("%llu", (unsigned long long)n);
}

// A filter as the command-line option that selects it.
std::string filterOption(const xz::filter& f) {
  if (const auto* l = dynamic_cast<const xz::lzmaFilter*>(&f)) return "--lzma2=dict=" + optionSize(uint64_t(l->dictCap));
  if (const auto* d = dynamic_cast<const xz::filters::deltaFilter*>(&f)) return xio::Sprintf("--delta=dist=%d", d->dist);
  if (const auto* b = dynamic_cast<const xz::filters::branchFilter*>(&f)) {
    std::string name = b->String();
    name = name.substr(0, name.find(' '));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return "--" + name + (b->start != 0 ? "=start=" + optionSize(b->start) : "");
  }
  return xio::Sprintf("--filter-%#llx", (unsigned long long)f.id());
}

// The memory xz's decoder of the chain takes, in bytes, as xz reports it:
// the dictionary and a fixed amount for each filter.
int64_t chainMemory(const xz::filterList& fl) {
  constexpr int64_t lzma2State = 65592, deltaState = 352, branchState = 1024;
  int64_t n = 0;
  for (const auto& f : fl) {
    if (const auto* l = dynamic_cast<const xz::lzmaFilter*>(f.get())) {
      n += l->dictCap + lzma2State;
    } else {
      n += f->id() == xz::filters::deltaID ? deltaState : branchState;
    }
  }
  return n;
}

int64_t roundUpToMiB(int64_t n) { return (n + MiB - 1) / MiB; }

// What is listed of one file, or of all files together.
struct summary {
  int64_t streams = 0, blocks = 0, compressed = 0, uncompressed = 0, padding = 0;
  uint32_t checks = 0;  // a bit for each check identifier
  // Of -lvv: the largest need of any block, whether every block header
  // states both sizes, and the oldest xz release that reads the file.
  int64_t memory = 0;
  bool allSizes = true;
  bool needs54 = false;

  // The oldest release as xz's scripting output numbers it.
  int64_t minVersion() const { return needs54 ? 50040002 : 50000002; }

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
    checks |= s.checks;
    memory = std::max(memory, s.memory);
    allSizes = allSizes && s.allSizes;
    needs54 = needs54 || s.needs54;
  }
  // The names in the order of their identifiers.
  std::string checkNames(const char* sep) const {
    std::string s;
    for (int id = 0; id < 32; id++) {
      if (checks & (uint32_t{1} << id)) s += (s.empty() ? "" : sep) + checkName(uint8_t(id));
    }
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
    s.checks |= uint32_t{1} << (st.flags & 31);
  }
  return s;
}

const char listHeading[] = "Strms  Blocks   Compressed Uncompressed  Ratio  Check   Filename\n";

void printRow(const summary& s, const std::string& name) {
  static bool headed = false;  // the heading comes before the first row
  if (!headed) std::printf("%s", listHeading);
  headed = true;
  std::printf("%5lld %7lld %12s %12s  %5s  %-7s %s\n", (long long)s.streams, (long long)s.blocks,
              listSize(s.compressed).c_str(), listSize(s.uncompressed).c_str(),
              listRatio(s.compressed, s.uncompressed).c_str(), s.checkNames(",").c_str(),
              name.c_str());
}

// The totals block of -v; files is the number of files for the totals of
// several, else 0.
void printTotals(const summary& s, int files) {
  if (files > 0) std::printf("  Number of files:   %d\n", files);
  std::printf("  Streams:           %lld\n", (long long)s.streams);
  std::printf("  Blocks:            %lld\n", (long long)s.blocks);
  std::printf("  Compressed size:   %s\n", sizeInFull(s.compressed).c_str());
  std::printf("  Uncompressed size: %s\n", sizeInFull(s.uncompressed).c_str());
  std::printf("  Ratio:             %s\n", listRatio(s.compressed, s.uncompressed).c_str());
  std::printf("  Check:             %s\n", s.checkNames(", ").c_str());
  std::printf("  Stream Padding:    %s\n", sizeInFull(s.padding).c_str());
}

// The lines -vv adds after the tables.
void printNeeds(const summary& s) {
  std::printf("  Memory needed:     %lld MiB\n", (long long)roundUpToMiB(s.memory));
  std::printf("  Sizes in headers:  %s\n", s.allSizes ? "Yes" : "No");
  std::printf("  Minimum XZ Utils version: %s\n", s.needs54 ? "5.4.0" : "5.0.0");
}

// One block as -vv shows it beyond -v: its stored check, header and
// filters.
struct blockDetail {
  std::string check;  // the stored check in hex, "---" for none
  int32_t headerLen = 0;
  std::string flags;  // 'c' and 'u' for the sizes the header states
  int64_t compressedSize = 0;
  int64_t memory = 0;
  std::string filters;
};

xio::Result<blockDetail> readDetail(xz::ReaderAt& f, const xz::StreamInfo& s, const xz::BlockInfo& b,
                                    summary* sum) {
  blockDetail d;
  xz::blockHeaderResult bh = xz::ReadBlockHeaderAt(f, b);
  if (bh.err) return {d, bh.err == xio::ErrEOF ? xio::Error::New("block header cut short") : bh.err};
  d.headerLen = bh.n;
  d.flags = std::string(bh.h.compressedSize >= 0 ? "c" : "-") + (bh.h.uncompressedSize >= 0 ? "u" : "-");
  const int cs = xz::checkSize(s.flags);
  d.compressedSize = b.rec.unpaddedSize - bh.n - cs;
  d.memory = chainMemory(bh.h.filters);
  for (const auto& flt : bh.h.filters) {
    d.filters += (d.filters.empty() ? "" : " ") + filterOption(*flt);
    if (flt->id() == xz::filters::arm64ID) sum->needs54 = true;
  }
  sum->memory = std::max(sum->memory, d.memory);
  sum->allSizes = sum->allSizes && bh.h.compressedSize >= 0 && bh.h.uncompressedSize >= 0;
  if (cs == 0) {
    d.check = "---";
    return {d, xio::Error()};
  }
  uint8_t sumBytes[64];
  xio::IOResult r = f.ReadAt(std::span<uint8_t>(sumBytes, size_t(cs)), b.compressedOffset + b.totalSize() - cs);
  if (r.n < size_t(cs)) return {d, xio::Error::New("check cut short")};
  // Checks of 4 and 8 bytes are little-endian numbers, shown as numbers;
  // longer ones are shown byte by byte.
  for (int i = 0; i < cs; i++) d.check += xio::Sprintf("%02x", sumBytes[cs <= 8 ? cs - 1 - i : i]);
  return {d, xio::Error()};
}

// The per-stream and per-block tables of -v; with -vv, details holds every
// block's check, header and filters, in file order.
void printDetail(const std::vector<xz::StreamInfo>& streams, bool vv, const std::vector<blockDetail>& details) {
  std::printf("  Streams:\n");
  std::printf("    Stream    Blocks      CompOffset    UncompOffset        CompSize"
              "      UncompSize  Ratio  Check      Padding\n");
  int i = 0;
  size_t blocks = 0;
  for (const xz::StreamInfo& s : streams) {
    blocks += s.blocks.size();
    std::printf("    %6d %9zu %15lld %15lld %15lld %15lld  %5s  %-10s %7lld\n", ++i, s.blocks.size(),
                (long long)s.offset, (long long)s.uncompressedOffset, (long long)s.size(),
                (long long)s.uncompressedSize(), listRatio(s.size(), s.uncompressedSize()).c_str(),
                checkName(s.flags).c_str(), (long long)s.padding);
  }
  if (blocks == 0) return;
  size_t checkWidth = 8;  // the check column is as wide as the widest check
  for (const blockDetail& d : details) checkWidth = std::max(checkWidth, d.check.size());
  std::printf("  Blocks:\n");
  std::printf("    Stream     Block      CompOffset    UncompOffset       TotalSize"
              "      UncompSize  Ratio  Check");
  if (vv) {
    std::printf("      %-*s  Header  Flags        CompSize    MemUsage  Filters", int(checkWidth), "CheckVal");
  }
  std::printf("\n");
  i = 0;
  size_t k = 0;
  for (const xz::StreamInfo& s : streams) {
    i++;
    int j = 0;
    for (const xz::BlockInfo& b : s.blocks) {
      std::printf("    %6d %9d %15lld %15lld %15lld %15lld  %5s  ", i, ++j, (long long)b.compressedOffset,
                  (long long)b.uncompressedOffset, (long long)b.totalSize(), (long long)b.rec.uncompressedSize,
                  listRatio(b.totalSize(), b.rec.uncompressedSize).c_str());
      if (!vv) {
        std::printf("%s\n", checkName(s.flags).c_str());
        continue;
      }
      const blockDetail& d = details[k++];
      std::printf("%-10s %-*s  %6d  %-5s %15lld %7lld MiB  %s\n", checkName(s.flags).c_str(), int(checkWidth),
                  d.check.c_str(), int(d.headerLen), d.flags.c_str(), (long long)d.compressedSize,
                  (long long)roundUpToMiB(d.memory), d.filters.c_str());
    }
  }
}

// --robot: the same facts as xz's scripting output gives them, one record
// a line with tab-separated fields, sizes in bytes.
void printRobot(const std::string& name, const summary& s, const std::vector<xz::StreamInfo>& streams,
                int verbose, const std::vector<blockDetail>& details) {
  std::printf("name\t%s\n", name.c_str());
  std::printf("file\t%lld\t%lld\t%lld\t%lld\t%s\t%s\t%lld\n", (long long)s.streams, (long long)s.blocks,
              (long long)s.compressed, (long long)s.uncompressed, listRatio(s.compressed, s.uncompressed).c_str(),
              s.checkNames(",").c_str(), (long long)s.padding);
  if (verbose < 1) return;
  int i = 0;
  for (const xz::StreamInfo& st : streams) {
    std::printf("stream\t%d\t%zu\t%lld\t%lld\t%lld\t%lld\t%s\t%s\t%lld\n", ++i, st.blocks.size(),
                (long long)st.offset, (long long)st.uncompressedOffset, (long long)st.size(),
                (long long)st.uncompressedSize(), listRatio(st.size(), st.uncompressedSize()).c_str(),
                checkName(st.flags).c_str(), (long long)st.padding);
  }
  i = 0;
  size_t k = 0;
  for (const xz::StreamInfo& st : streams) {
    i++;
    int j = 0;
    for (const xz::BlockInfo& b : st.blocks) {
      std::printf("block\t%d\t%d\t%zu\t%lld\t%lld\t%lld\t%lld\t%s\t%s", i, ++j, k + 1,
                  (long long)b.compressedOffset, (long long)b.uncompressedOffset, (long long)b.totalSize(),
                  (long long)b.rec.uncompressedSize, listRatio(b.totalSize(), b.rec.uncompressedSize).c_str(),
                  checkName(st.flags).c_str());
      if (verbose >= 2) {
        const blockDetail& d = details[k];
        std::printf("\t%s\t%d\t%s\t%lld\t%lld\t%s", d.check.c_str(), int(d.headerLen), d.flags.c_str(),
                    (long long)d.compressedSize, (long long)d.memory, d.filters.c_str());
      }
      std::printf("\n");
      k++;
    }
  }
  if (verbose >= 2) {
    std::printf("summary\t%lld\t%s\t%lld\n", (long long)s.memory, s.allSizes ? "yes" : "no",
                (long long)s.minVersion());
  }
}

void printRobotTotals(const summary& s, int files, int verbose) {
  std::printf("totals\t%lld\t%lld\t%lld\t%lld\t%s\t%s\t%lld\t%d", (long long)s.streams, (long long)s.blocks,
              (long long)s.compressed, (long long)s.uncompressed, listRatio(s.compressed, s.uncompressed).c_str(),
              s.checkNames(",").c_str(), (long long)s.padding, files);
  if (verbose >= 2) {
    std::printf("\t%lld\t%s\t%lld", (long long)s.memory, s.allSizes ? "yes" : "no", (long long)s.minVersion());
  }
  std::printf("\n");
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
  if (o.verbose < 1 && !o.robot) {
    printRow(*out, name);
    return xio::Error();
  }
  // The tables are printed once every block is read, so that a failure
  // leaves no half-printed file.
  const bool vv = o.verbose >= 2;
  std::vector<blockDetail> details;
  if (vv) {
    int i = 0;
    for (const xz::StreamInfo& st : streams.value) {
      i++;
      int j = 0;
      for (const xz::BlockInfo& b : st.blocks) {
        j++;
        xio::Result<blockDetail> d = readDetail(at, st, b, out);
        if (d.err) return userPathError(name, xio::Error::Errorf("stream %d block %d: %s", i, j, d.err.c_str()));
        details.push_back(std::move(d.value));
      }
    }
  }
  if (o.robot) {
    printRobot(name, *out, streams.value, o.verbose, details);
    return xio::Error();
  }
  std::printf("%s%s (%d/%d)\n", index > 1 ? "\n" : "", name.c_str(), index, count);
  printTotals(*out, 0);
  printDetail(streams.value, vv, details);
  if (vv) printNeeds(*out);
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
  if (o.robot && listed > 0) {
    printRobotTotals(total, listed, o.verbose);
  } else if (operands.size() > 1 && listed > 0) {
    if (o.verbose < 1) {
      std::printf("%s\n", std::string(79, '-').c_str());
      printRow(total, xio::Sprintf("%d file%s", listed, listed == 1 ? "" : "s"));
    } else {
      std::printf("\nTotals:\n");
      printTotals(total, listed);
      if (o.verbose >= 2) printNeeds(total);
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    printErr(xio::Error::New("write error on standard output"));
    exit = 1;
  }
  return exit;
}
