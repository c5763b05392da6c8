#include "cmd/tampxz/main.h"
#include "cmd/tampxz/options.h"
#include "internal/xio/bytes.h"

namespace {
const char usageText[] =
    "Usage: tampxz [OPTION]... [FILE]...\n"
    "Compress or uncompress FILEs in the .lzma format (by default, compress FILES\n"
    "in place).\n"
    "\n"
    "  -c, --stdout      write to standard output and don't delete input files\n"
    "  -d, --decompress  force decompression\n"
    "  -f, --force       force overwrite of output file and compress links\n"
    "  -F, --format <format>\n"
    "                    Specify the file format to compress or decompress.\n"
    "    auto            Default format for compression is xz. For decompression\n"
    "\t            the file content is used to identify the format.\n"
    "    xz              The xz file format.\n"
    "    lzma, alone     Compress to the .lzma file format.\n"
    "  -h, --help        give this help\n"
    "  -k, --keep        keep (don't delete) input files\n"
    "  -L, --license     display software license\n"
    "  -q, --quiet       suppress all warnings\n"
    "  -v, --verbose     verbose mode\n"
    "  -V, --version     display version string\n"
    "  -z, --compress    force compression\n"
    "  -0 ... -9         compression preset; default is 6\n"
    "  --cpuprofile <file>\n"
    "                    create a CPU profile in <file>, to be examined with pprof\n"
    "\n"
    "With no file, or when FILE is -, read standard input.\n"
    "\n"
    "Report bugs at <https://github.com/tampxz/tampxz/issues>.\n";
}  // namespace

// The size of the array includes the terminating NUL, which must not be written, hence the length
// of one less.
xio::Error usage(xio::Writer* w) {
  return xio::WriteAll(*w, xio::AsBytes(std::string_view(usageText, sizeof usageText - 1)));
}

xio::Error longUsage(xio::Writer* w) {
  std::string_view text(usageText, sizeof usageText - 1);
  // The added options go after the usage text's last option line, before the
  // closing notes that start at the first blank line after the options.
  size_t cut = text.find("\n\nWith no file");
  std::string out(text.substr(0, cut + 1));
  // Each entry as the usage text lays out its lines: the names from column
  // 3, the description from column 21, or on the next lines when the names
  // leave no room.
  for (const helpLine& l : longHelpLines()) {
    std::string indent(20, ' ');
    std::string head = "  " + l.flags;
    out += head;
    out += head.size() <= 19 ? std::string(20 - head.size(), ' ') : "\n" + indent;
    for (char c : l.text) {
      out += c;
      if (c == '\n') out += indent;
    }
    out += '\n';
  }
  out += text.substr(cut + 1);
  return xio::WriteAll(*w, xio::AsBytes(std::string_view(out)));
}
