#include "cmd/tampxz/options.h"

#include "internal/gflag/flag.h"
#include "internal/xio/format.h"
#include "internal/xlog/xlog.h"

void options::Init() {
  if (preset != 0) xlog::Panicf("options are already initialized");
  gflag::BoolVarP(&help, "help", "h", false, "");
  gflag::BoolVarP(&stdout_, "stdout", "c", false, "");
  gflag::BoolVarP(&decompress, "decompress", "d", false, "");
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

  // Files: checks, suffixes, memory, durability.

  // Compression: extreme presets.

  // Threads and blocks.

  // Filters.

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
