#include "cmd/tampxz/main.h"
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
// The options added beyond the usage text, in the same layout. Each feature
// keeps its own group, so that the groups can change independently.
const char* const longHelpGroups[] = {
    // Operation modes.
    "  -H, --long-help   give this help with every added option\n"
    "  -l, --list        list the streams and blocks of .xz files\n"
    "  -t, --test        test the integrity of compressed files; write nothing\n",
    // Files: checks, suffixes, memory, durability.
    "  -C, --check <check>\n"
    "                    integrity check of .xz output: none, crc32, crc64 (the\n"
    "                    default) or sha256\n"
    "  -S, --suffix <.suf>\n"
    "                    compress to FILE.suf; when decompressing, accept .suf too\n"
    "  -M, --memlimit <limit>\n"
    "                    refuse to decompress data that needs more memory, and\n"
    "                    compress with fewer threads, then a smaller dictionary,\n"
    "                    to fit: bytes with KiB, MiB or GiB, or a percentage of\n"
    "                    RAM such as 50%\n"
    "  --no-sync         delete input files without first making their outputs\n"
    "                    durable on disk (faster, but a crash may lose them)\n",
    // Compression: extreme presets.
    "  -e, --extreme     search and parse harder: smaller output, slower\n",
    // Threads and blocks.
    "  -T, --threads=N   compress and decompress .xz with N threads; 0 is one per\n"
    "                    core; default 1\n"
    "  --block-size=SIZE\n"
    "                    cut .xz output into blocks of SIZE bytes (KiB, MiB, GiB);\n"
    "                    default with threads: 3 times the dictionary, >= 1 MiB\n",
    // Filters.
    "  --x86[=start=N]   convert x86 branch targets before compressing; N is the\n"
    "                    start offset (default 0)\n"
    "  --arm64[=start=N] the same for ARM64 code (N a multiple of 4)\n"
    "  --arm[=start=N]   the same for ARM code (N a multiple of 4)\n"
    "  --armthumb[=start=N]\n"
    "                    the same for ARM-Thumb code (N a multiple of 2)\n"
    "  --powerpc[=start=N]\n"
    "                    the same for PowerPC code (N a multiple of 4)\n"
    "  --sparc[=start=N] the same for SPARC code (N a multiple of 4)\n"
    "  --ia64[=start=N]  the same for IA-64 code (N a multiple of 16)\n"
    "  --delta[=dist=N]  store each byte minus the one N bytes before it (N from 1\n"
    "                    to 256, default 1)\n"
    "                    Up to three filters, applied in the order given, before\n"
    "                    LZMA2; decompression reads any chain without options.\n",
    // Random access.
    "  --range=START[:LENGTH]\n"
    "                    with -d or -t, only the LENGTH bytes (default: to the end)\n"
    "                    of the uncompressed data from START (KiB, MiB, GiB); a\n"
    "                    multi-block .xz file decodes only the blocks that cover\n"
    "                    them; the input is kept\n",
};
}  // namespace

xio::Error usage(xio::Writer* w) {
  return xio::WriteAll(*w, xio::AsBytes(std::string_view(usageText, sizeof usageText - 1)));
}

xio::Error longUsage(xio::Writer* w) {
  std::string_view text(usageText, sizeof usageText - 1);
  // The added options go after the usage text's last option line, before the
  // closing notes that start at the first blank line after the options.
  size_t cut = text.find("\n\nWith no file");
  std::string out(text.substr(0, cut + 1));
  for (const char* group : longHelpGroups) out += group;
  out += text.substr(cut + 1);
  return xio::WriteAll(*w, xio::AsBytes(std::string_view(out)));
}
