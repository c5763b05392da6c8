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

// -M and the --memlimit-... options: the text is kept as typed in each of
// the limits the option sets, and checked when the options are resolved.
class memlimitValue : public gflag::Value {
 public:
  explicit memlimitValue(std::vector<std::string*> limits) : limits_(std::move(limits)) {}
  std::variant<bool, int64_t, std::string> Get() const override { return String(); }
  xio::Error Set(const std::string& s) override {
    for (std::string* l : limits_) *l = s;
    return xio::Error();
  }
  std::string String() const override { return *limits_.front(); }
  void Update() override {}

 private:
  std::vector<std::string*> limits_;
};

// --files[=FILE] and --files0[=FILE]: the list of more operands, standard
// input without FILE; the one given later wins.
class fileListValue : public gflag::Value {
 public:
  fileListValue(std::string* list, char* sep, char mySep) : list_(list), sep_(sep), mySep_(mySep) {}
  std::variant<bool, int64_t, std::string> Get() const override { return *list_; }
  xio::Error Set(const std::string& s) override {
    if (s.empty()) return xio::Error::New("empty file name not supported");
    *list_ = s;
    *sep_ = mySep_;
    return xio::Error();
  }
  std::string String() const override { return *list_; }
  void Update() override { (void)Set("-"); }

 private:
  std::string* list_;
  char* sep_;
  char mySep_;
};

// --block-list=SIZES: comma-separated sizes with the units of
// --block-size; 0 only as the last, for the rest of the input in one block.
class blockListValue : public gflag::Value {
 public:
  explicit blockListValue(std::vector<int64_t>* p) : p_(p) {}
  std::variant<bool, int64_t, std::string> Get() const override { return String(); }
  xio::Error Set(const std::string& s) override {
    std::vector<int64_t> sizes;
    size_t at = 0;
    for (;;) {
      size_t end = std::min(s.find(',', at), s.size());
      std::string item = s.substr(at, end - at);
      xio::Result<int64_t> r = parseSize(item, 0);
      if (r.err || item.find('%') != std::string::npos) {
        return xio::Error::Errorf("--block-list: invalid size %s", xio::Quote(item).c_str());
      }
      sizes.push_back(r.value);
      if (end == s.size()) break;
      at = end + 1;
    }
    for (size_t i = 0; i + 1 < sizes.size(); i++) {
      if (sizes[i] == 0) return xio::Error::New("--block-list: 0 can only be the last size");
    }
    *p_ = std::move(sizes);
    return xio::Error();
  }
  std::string String() const override {
    std::string t;
    for (int64_t v : *p_) t += (t.empty() ? "" : ",") + std::to_string(v);
    return t;
  }
  void Update() override {}

 private:
  std::vector<int64_t>* p_;
};

// --flush-timeout=MS: milliseconds, 0 for none.
class timeoutValue : public gflag::Value {
 public:
  explicit timeoutValue(int32_t* p) : p_(p) {}
  std::variant<bool, int64_t, std::string> Get() const override { return int64_t(*p_); }
  xio::Error Set(const std::string& s) override {
    bool digits = !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return xio::Error::Errorf("--flush-timeout: invalid time %s", xio::Quote(s).c_str());
    *p_ = std::stoi(s);
    return xio::Error();
  }
  std::string String() const override { return std::to_string(*p_); }
  void Update() override {}

 private:
  int32_t* p_;
};

// --filters=CHAIN: the whole chain in one word, as newer xz versions take
// it: filters separated by blanks, each a name with its options after ":"
// or "=" ("x86 lzma2:preset=6e,dict=32MiB"). It replaces the chain given so
// far, as the filter options given one by one would build it.
class chainValue : public gflag::Value {
 public:
  chainValue(xz::filterList* chain, lzmaOptions* lzma) : chain_(chain), lzma_(lzma) {}
  std::variant<bool, int64_t, std::string> Get() const override { return text_; }
  xio::Error Set(const std::string& s) override {
    xz::filterList chain;
    lzmaOptions lzma;
    size_t at = 0;
    for (;;) {
      at = s.find_first_not_of(" \t", at);
      if (at == std::string::npos) break;
      size_t end = std::min(s.find_first_of(" \t", at), s.size());
      std::string item = s.substr(at, end - at);
      at = end;
      size_t sep = item.find_first_of(":=");
      std::string name = item.substr(0, sep);
      std::string opts = sep == std::string::npos ? "" : item.substr(sep + 1);
      if (lzma.version != 0) return xio::Error::New("--filters: LZMA ends the chain; nothing may follow it");
      if (name == "lzma1" || name == "lzma2") {
        lzma.version = name == "lzma1" ? 1 : 2;
        lzma.given = 1;
        lzma.position = chain.size();
        if (xio::Error e = parseLzmaOptions(name, opts, &lzma)) return xio::Error::New("--filters: " + e.message());
        continue;
      }
      xio::Result<std::shared_ptr<xz::filter>> f = xz::filters::ParseFilter(name, opts);
      if (f.err) return xio::Error::New("--filters: " + f.err.message());
      chain.push_back(f.value);
    }
    if (chain.empty() && lzma.version == 0) return xio::Error::New("--filters: the chain is empty");
    *chain_ = std::move(chain);
    *lzma_ = lzma;
    text_ = s;
    return xio::Error();
  }
  std::string String() const override { return text_; }
  void Update() override {}

 private:
  xz::filterList* chain_;
  lzmaOptions* lzma_;
  std::string text_;
};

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

namespace {

// --lzma1[=OPTIONS] and --lzma2[=OPTIONS]: the LZMA filter that ends the
// chain. Without options it is preset 6; the filter options given before it
// stand before it in the chain.
class lzmaValue : public gflag::Value {
 public:
  lzmaValue(lzmaOptions* o, const xz::filterList* chain, int32_t version)
      : o_(o), chain_(chain), version_(version) {}
  std::variant<bool, int64_t, std::string> Get() const override { return String(); }
  xio::Error Set(const std::string& s) override {
    Update();
    return parseLzmaOptions(name(), s, o_);
  }
  std::string String() const override { return ""; }
  void Update() override {
    int32_t given = o_->given + 1;
    *o_ = lzmaOptions{};
    o_->given = given;
    o_->version = version_;
    o_->position = chain_->size();
  }

 private:
  std::string name() const { return version_ == 1 ? "lzma1" : "lzma2"; }
  lzmaOptions* o_;
  const xz::filterList* chain_;
  int32_t version_;
};

std::vector<helpLine>& helpTable() {
  static std::vector<helpLine> t;
  return t;
}

// Registers an option beyond the usage text together with its lines of the
// long help, so that -H lists exactly what is registered.
void added(std::shared_ptr<gflag::Value> v, const std::string& name, const std::string& shorthands,
           gflag::HasArg hasArg, std::string flags, std::string text) {
  gflag::CommandLine->VarP(std::move(v), name, shorthands, hasArg);
  helpTable().push_back(helpLine{std::move(flags), std::move(text)});
}

// A switch beyond the usage text: true when given, "=false" turns it off.
void addedSwitch(bool* p, const std::string& name, const std::string& shorthands, std::string flags,
                 std::string text) {
  *p = false;
  added(gflag::boolValue(p), name, shorthands, gflag::InlineArg, std::move(flags), std::move(text));
}

}  // namespace

const std::vector<helpLine>& longHelpLines() { return helpTable(); }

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

  // Options beyond the usage text, one group per feature, each with its
  // lines of the long help.
  helpTable().clear();
  // Operation modes.
  addedSwitch(&longHelp, "long-help", "H", "-H, --long-help", "give this help with every added option");
  addedSwitch(&list, "list", "l", "-l, --list", "list the streams and blocks of .xz files");
  addedSwitch(&test, "test", "t", "-t, --test", "test the integrity of compressed files; write nothing");
  addedSwitch(&infoMemory, "info-memory", "", "--info-memory",
              "print the physical memory and the memory limits in force");
  addedSwitch(&robot, "robot", "", "--robot",
              "tab-separated output of -l, --info-memory and -V, as xz's");

  // The names xz users know for options of the usage text.
  added(gflag::boolValue(&stdout_), "to-stdout", "", gflag::InlineArg, "--to-stdout", "the same as -c");
  added(gflag::boolValue(&decompress), "uncompress", "", gflag::InlineArg, "--uncompress",
        "the same as -d");
  added(gflag::presetValue(&preset, 0), "fast", "", gflag::NoArg, "--fast", "the same as -0");
  added(gflag::presetValue(&preset, 9), "best", "", gflag::NoArg, "--best", "the same as -9");
  addedSwitch(&noWarn, "no-warn", "Q", "-Q, --no-warn",
              "warnings do not make the exit status 2");

  // Files: checks, suffixes, memory, durability.
  // As in xz, the value of a one-letter option may follow it in the same
  // word: -Ccrc32, -S.gz, -M50%.
  added(gflag::stringValue(&check, ""), "check", "C", gflag::AttachedArg, "-C, --check <check>",
        "integrity check of .xz output: none, crc32, crc64 (the\n"
        "default) or sha256");
  added(gflag::stringValue(&suffix, ""), "suffix", "S", gflag::AttachedArg, "-S, --suffix <.suf>",
        "compress to FILE.suf; when decompressing, accept .suf too");
  added(std::make_shared<memlimitValue>(std::vector<std::string*>{&memlimit, &memlimitCompress,
                                                                  &memlimitDecompress, &memlimitMTDecompress}),
        "memlimit", "M", gflag::AttachedArg, "-M, --memlimit <limit>",
        "refuse to decompress data that needs more memory, and\n"
        "compress with fewer threads, then a smaller dictionary,\n"
        "to fit: bytes with KiB, MiB or GiB, or a percentage of\n"
        "RAM such as 50%");
  added(std::make_shared<fileListValue>(&fileList, &fileListSep, '\n'), "files", "", gflag::InlineArg,
        "--files[=FILE]",
        "also process the files named in FILE (standard input\n"
        "without it), one per line, after those of the command line");
  added(std::make_shared<fileListValue>(&fileList, &fileListSep, '\0'), "files0", "", gflag::InlineArg,
        "--files0[=FILE]", "the same with each name ended by a NUL byte");
  added(std::make_shared<memlimitValue>(std::vector<std::string*>{&memlimitCompress}), "memlimit-compress", "",
        gflag::RequiredArg, "--memlimit-compress=LIMIT", "the limit of -M for compression alone");
  added(std::make_shared<memlimitValue>(std::vector<std::string*>{&memlimitDecompress}), "memlimit-decompress",
        "", gflag::RequiredArg, "--memlimit-decompress=LIMIT", "the limit of -M for decompression alone");
  added(std::make_shared<memlimitValue>(std::vector<std::string*>{&memlimitMTDecompress}),
        "memlimit-mt-decompress", "", gflag::RequiredArg, "--memlimit-mt-decompress=LIMIT",
        "the limit that decides how many threads decompress (a\n"
        "file still decodes with one over it); -M sets all three");
  addedSwitch(&noAdjust, "no-adjust", "", "--no-adjust",
              "fail instead of compressing with fewer threads or a\n"
              "smaller dictionary to fit the memory limit");
  addedSwitch(&noSync, "no-sync", "", "--no-sync",
              "delete input files without first making their outputs\n"
              "durable on disk (faster, but a crash may lose them)");

  // Reading: what decompression accepts and how it writes.
  addedSwitch(&singleStream, "single-stream", "", "--single-stream",
              "decompress only the first .xz stream; ignore what follows");
  addedSwitch(&ignoreCheck, "ignore-check", "", "--ignore-check",
              "do not verify the blocks' integrity checks (the headers'\n"
              "CRC-32s still are)");
  addedSwitch(&noSparse, "no-sparse", "", "--no-sparse",
              "write runs of zeros as data: by default decompressed\n"
              "files get holes for them");

  // Compression: extreme presets.
  addedSwitch(&extreme, "extreme", "e", "-e, --extreme", "search and parse harder: smaller output, slower");

  // Threads and blocks.
  added(std::make_shared<threadsValue>(&threads), "threads", "T", gflag::AttachedArg,  // -T0 as well as -T 0
        "-T, --threads=N",
        "compress and decompress .xz with N threads; 0 is one per\n"
        "core; default 1");
  added(std::make_shared<sizeValue>(&blockSize), "block-size", "", gflag::RequiredArg, "--block-size=SIZE",
        "cut .xz output into blocks of SIZE bytes (KiB, MiB, GiB);\n"
        "default with threads: 3 times the dictionary, >= 1 MiB");
  added(std::make_shared<timeoutValue>(&flushTimeout), "flush-timeout", "", gflag::RequiredArg,
        "--flush-timeout=MS",
        "when compressing to .xz, write out what was read so far\n"
        "whenever no input arrives for MS milliseconds, so that a\n"
        "reader can decode it (one thread)");
  added(std::make_shared<blockListValue>(&blockList), "block-list", "", gflag::RequiredArg, "--block-list=SIZES",
        "cut .xz output into blocks of these sizes in turn\n"
        "(comma-separated, KiB, MiB, GiB); the last repeats, 0 as\n"
        "the last puts the rest in one block; --block-size cuts\n"
        "them further");

  // Filters.
  struct branch {
    const char* name;
    const char* flags;
    const char* text;
  };
  static const branch branches[] = {
      {"x86", "--x86[=start=N]", "convert x86 branch targets before compressing; N is the\nstart offset (default 0)"},
      {"arm64", "--arm64[=start=N]", "the same for ARM64 code (N a multiple of 4)"},
      {"arm", "--arm[=start=N]", "the same for ARM code (N a multiple of 4)"},
      {"armthumb", "--armthumb[=start=N]", "the same for ARM-Thumb code (N a multiple of 2)"},
      {"powerpc", "--powerpc[=start=N]", "the same for PowerPC code (N a multiple of 4)"},
      {"sparc", "--sparc[=start=N]", "the same for SPARC code (N a multiple of 4)"},
      {"ia64", "--ia64[=start=N]", "the same for IA-64 code (N a multiple of 16)"},
      {"delta", "--delta[=dist=N]",
       "store each byte minus the one N bytes before it (N from 1\n"
       "to 256, default 1)\n"
       "Up to three filters, applied in the order given, before\n"
       "LZMA2; decompression reads any chain without options."},
  };
  for (const branch& b : branches) {
    // Options only after "=", so that the next word stays an operand.
    added(std::make_shared<filterValue>(&filters, b.name), b.name, "", gflag::InlineArg, b.flags, b.text);
  }
  added(std::make_shared<lzmaValue>(&lzma, &filters, 1), "lzma1", "", gflag::InlineArg, "--lzma1[=OPTIONS]",
        "end the chain with LZMA (for .lzma and raw streams);\n"
        "OPTIONS as --lzma2 takes them");
  added(std::make_shared<lzmaValue>(&lzma, &filters, 2), "lzma2", "", gflag::InlineArg, "--lzma2[=OPTIONS]",
        "end the chain with LZMA2 and these comma-separated options:\n"
        "preset=N[e] (0-9, e for -e; default 6), dict=SIZE,\n"
        "lc=N, lp=N (lc+lp <= 4), pb=N (0-4), mode=fast|normal,\n"
        "mf=hc3|hc4|bt2|bt3|bt4, nice=N (2-273), depth=N");
  added(std::make_shared<chainValue>(&filters, &lzma), "filters", "", gflag::RequiredArg, "--filters=CHAIN",
        "the whole chain in one word, as newer xz takes it: filters\n"
        "separated by blanks, options after \":\" (\"x86 lzma2:lc=4\")");
  // A format beyond the usage text's list: a line of the long help only.
  helpTable().push_back(helpLine{"-F raw", "streams with no container, both ways, with the chain given\n"
                                           "(--lzma1 or --lzma2, after its filters); needs -S or -c"});

  // Random access.
  added(gflag::stringValue(&range, ""), "range", "", gflag::RequiredArg, "--range=START[:LENGTH]",
        "with -d or -t, only the LENGTH bytes (default: to the end)\n"
        "of the uncompressed data from START (KiB, MiB, GiB); a\n"
        "multi-block .xz file decodes only the blocks that cover\n"
        "them; the input is kept");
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
  if (o.format == "raw") return xio::Error();
  return xio::Error::Errorf("format %s unsupported", xio::Quote(o.format).c_str());
}

namespace {

// The chain of --x86 ... --delta and --lzma1/--lzma2 against the format.
xio::Error resolveChain(const options& o) {
  const lzmaOptions& l = o.lzma;
  const char* name = l.version == 1 ? "--lzma1" : "--lzma2";
  if (l.given > 1) return xio::Error::New("--lzma1 and --lzma2 end the chain: give one of them, once");
  if (l.version != 0 && l.position != o.filters.size()) {
    return xio::Error::Errorf("%s must come after the other filter options: LZMA ends the chain", name);
  }
  const bool compressing = !o.decompress && !o.test && !o.list;
  if (compressing && o.flushTimeout > 0) {
    if (o.format != "xz") return xio::Error::New("--flush-timeout works only for .xz output");
    if (!o.blockList.empty()) return xio::Error::New("--flush-timeout cannot be combined with --block-list");
  }
  if (o.format == "raw") {
    if (o.list) return xio::Error::New("-l lists .xz files only, not -F raw");
    if (!o.stdout_ && !o.test && o.suffix.empty()) {
      return xio::Error::New("with -F raw, -S .SUF is required unless writing to standard output");
    }
    if (!compressing && l.version == 0) {
      return xio::Error::New("raw data is read only with the chain it was written with: "
                             "give --lzma1 or --lzma2 and the filter options");
    }
    return xio::Error();
  }
  if (!compressing) return xio::Error();
  if (o.format == "xz" && l.version == 1) {
    return xio::Error::New("--lzma1 cannot be used with the .xz format; use --lzma2, -F lzma or -F raw");
  }
  if (o.format == "lzma" && l.version == 2) {
    return xio::Error::New("--lzma2 cannot be used with the .lzma format; use --lzma1");
  }
  return xio::Error();
}

}  // namespace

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
  if (xio::Error err = resolveChain(o)) return err;
  // An empty suffix means none; one with a slash would name another directory.
  if (o.suffix.find('/') != std::string::npos) {
    return xio::Error::Errorf("suffix %s unsupported", xio::Quote(o.suffix).c_str());
  }
  // The limit in force is the one of the direction the run goes; threaded
  // decompression chooses its workers by its own.
  const bool compressing = !o.decompress && !o.test && !o.list;
  struct limit {
    const std::string* text;
    int64_t* bytes;
  } limits[] = {
      {compressing ? &o.memlimitCompress : &o.memlimitDecompress, &o.memLimit},
      {&o.memlimitMTDecompress, &o.memLimitMT},
  };
  for (const limit& l : limits) {
    if (l.text->empty()) continue;
    xio::Result<int64_t> m = parseSize(*l.text, physicalMemory());
    if (m.err) return xio::Error::Wrap("memory limit: " + m.err.message(), m.err);
    *l.bytes = m.value;
  }
  return xio::Error();
}
