#include "cmd/tampxz/options.h"

#include "cmd/tampxz/units.h"
#include "internal/gflag/flag.h"
#include "internal/xio/format.h"
#include "internal/xlog/xlog.h"
#include "xz/filters/filters.h"

namespace {

// A filter option: each occurrence appends its filter to the chain, so the
// chain keeps the order of the command line. The argument ("start=N",
// "dist=N") is optional and given after "=".
class filterValue : public gflag::Value {
 public:
  filterValue(xz::filterList* chain, std::string name) : chain_(chain), name_(std::move(name)) {}
  std::variant<bool, int64_t, std::string> Get() const override { return String(); }
  xio::Error Set(const std::string& s) override {
    xio::Result<std::shared_ptr<xz::filter>> f = xz::filters::ParseFilter(name_, s);
    if (f.err) return f.err;
    chain_->push_back(f.value);
    return xio::Error();
  }
  std::string String() const override { return ""; }
  void Update() override { chain_->push_back(xz::filters::ParseFilter(name_, "").value); }

 private:
  xz::filterList* chain_;
  std::string name_;
};

}  // namespace

namespace {

// Threads and blocks: -T N (0 or more) and --block-size SIZE (at least one
// byte; the units of parseSize, no percentage).
class threadsValue : public gflag::Value {
 public:
  explicit threadsValue(int32_t* p) : p_(p) {}
  std::variant<bool, int64_t, std::string> Get() const override { return int64_t(*p_); }
  xio::Error Set(const std::string& s) override {
    xio::Result<int32_t> r = gflag::parseInt(s);
    if (r.err) return r.err;
    if (r.value < 0) return xio::Error::Errorf("number of threads %s out of range", xio::Quote(s).c_str());
    *p_ = r.value;
    return xio::Error();
  }
  std::string String() const override { return std::to_string(*p_); }
  void Update() override {}

 private:
  int32_t* p_;
};

class sizeValue : public gflag::Value {
 public:
  explicit sizeValue(int64_t* p) : p_(p) {}
  std::variant<bool, int64_t, std::string> Get() const override { return *p_; }
  xio::Error Set(const std::string& s) override {
    xio::Result<int64_t> r = parseSize(s, 0);
    if (r.err || r.value < 1 || s.find('%') != std::string::npos) {
      return xio::Error::Errorf("invalid size %s", xio::Quote(s).c_str());
    }
    *p_ = r.value;
    return xio::Error();
  }
  std::string String() const override { return std::to_string(*p_); }
  void Update() override {}

 private:
  int64_t* p_;
};

}  // namespace

namespace {

// -z/--compress writes the decompress field inverted, so that of -z and -d
// the one given later wins.
class compressValue : public gflag::Value {
 public:
  explicit compressValue(bool* decompress) : decompress_(decompress) {}
  std::variant<bool, int64_t, std::string> Get() const override { return !*decompress_; }
  xio::Error Set(const std::string& s) override {
    xio::Result<bool> b = gflag::parseBool(s);
    if (!b.err) *decompress_ = !b.value;
    return b.err;
  }
  std::string String() const override { return *decompress_ ? "false" : "true"; }
  void Update() override { *decompress_ = false; }

 private:
  bool* decompress_;
};

}  // namespace

void options::Init() {
  if (preset != 0) xlog::Panicf("options are already initialized");
  // A word after a switch or counter is always an operand ("tampxz -c 1"
  // compresses the file 1); values go after "=" ("--keep=false").
  gflag::CommandLine->SetSwitchArg(gflag::InlineArg);
  gflag::BoolVarP(&help, "help", "h", false, "");
  gflag::BoolVarP(&stdout_, "stdout", "c", false, "");
  gflag::BoolVarP(&decompress, "decompress", "d", false, "");
  gflag::CommandLine->VarP(std::make_shared<compressValue>(&decompress), "compress", "z",
                           gflag::InlineArg);
  gflag::BoolVarP(&force, "force", "f", false, "");
  gflag::StringVarP(&format, "format", "F", "auto", "");
  gflag::BoolVarP(&keep, "keep", "k", false, "");
  gflag::BoolVarP(&license, "license", "L", false, "");
  gflag::BoolVarP(&version, "version", "V", false, "");
  gflag::CounterVarP(&quiet, "quiet", "q", 0, "");
  gflag::CounterVarP(&verbose, "verbose", "v", 0, "");
  gflag::PresetVar(&preset, 0, 9, 6, "");
  gflag::StringVarP(&cpuprofile, "cpuprofile", "", "", "");

  // Options beyond the usage text, one group per feature.
  // Operation modes.
  gflag::BoolVarP(&longHelp, "long-help", "H", false, "");
  gflag::BoolVarP(&list, "list", "l", false, "");
  gflag::BoolVarP(&test, "test", "t", false, "");

  // Files: checks, suffixes, memory, durability.
  // As in xz, the value of a one-letter option may follow it in the same
  // word: -Ccrc32, -S.gz, -M50%.
  gflag::CommandLine->VarP(gflag::stringValue(&check, ""), "check", "C", gflag::AttachedArg);
  gflag::CommandLine->VarP(gflag::stringValue(&suffix, ""), "suffix", "S", gflag::AttachedArg);
  gflag::CommandLine->VarP(gflag::stringValue(&memlimit, ""), "memlimit", "M", gflag::AttachedArg);
  gflag::BoolVarP(&noSync, "no-sync", "", false, "");

  // Compression: extreme presets.
  gflag::BoolVarP(&extreme, "extreme", "e", false, "");

  // Threads and blocks.
  gflag::CommandLine->VarP(std::make_shared<threadsValue>(&threads), "threads", "T",
                           gflag::AttachedArg);  // -T0 as well as -T 0
  gflag::CommandLine->VarP(std::make_shared<sizeValue>(&blockSize), "block-size", "", gflag::RequiredArg);

  // Filters.
  for (const char* name : {"x86", "arm64", "arm", "armthumb", "powerpc", "sparc", "ia64", "delta"}) {
    // Options only after "=", so that the next word stays an operand.
    gflag::CommandLine->Var(std::make_shared<filterValue>(&filters, name), name, gflag::InlineArg);
  }

  // Random access.
  gflag::CommandLine->VarP(gflag::stringValue(&range, ""), "range", "", gflag::RequiredArg);
}

xio::Error normalizeFormat(options& o) {
  if (o.format == "xz" || o.format == "lzma") return xio::Error();
  if (o.format == "auto") {
    if (!o.decompress) o.format = "xz";
    return xio::Error();
  }
  if (o.format == "alone") {
    o.format = "lzma";
    return xio::Error();
  }
  return xio::Error::Errorf("format %s unsupported", xio::Quote(o.format).c_str());
}

xio::Error resolveFileOptions(options& o) {
  if (!o.check.empty()) {
    static const struct {
      const char* name;
      int32_t id;
    } checks[] = {{"none", 0x00}, {"crc32", 0x01}, {"crc64", 0x04}, {"sha256", 0x0A}};
    o.checkID = -1;
    for (const auto& c : checks) {
      if (o.check == c.name) o.checkID = c.id;
    }
    if (o.checkID < 0) {
      return xio::Error::Errorf("check %s unsupported; use none, crc32, crc64 or sha256",
                                xio::Quote(o.check).c_str());
    }
  }
  // A .lzma file holds LZMA data alone: compressing with filters there would
  // silently drop what was asked for.
  if (!o.decompress && !o.test && !o.list && o.format == "lzma" && !o.filters.empty()) {
    return xio::Error::New("the .lzma format supports no filters; use -F xz");
  }
  // An empty suffix means none; one with a slash would name another directory.
  if (o.suffix.find('/') != std::string::npos) {
    return xio::Error::Errorf("suffix %s unsupported", xio::Quote(o.suffix).c_str());
  }
  if (!o.memlimit.empty()) {
    xio::Result<int64_t> m = parseSize(o.memlimit, physicalMemory());
    if (m.err) return xio::Error::Wrap("memory limit: " + m.err.message(), m.err);
    o.memLimit = m.value;
  }
  return xio::Error();
}
