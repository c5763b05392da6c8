// Fuzzes the option parser with the command's own option set: the input is a
// list of arguments separated by NUL bytes. Parsing must never crash, and the
// operands it leaves must be a subsequence of the arguments, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/gflag/flag.h"
#include "internal/xio/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }

  bool help, out, dec, force, keep, lic, ver;
  std::string format, profile;
  int32_t quiet, verbose, preset;
  gflag::FlagSet fs("tampxz", gflag::ContinueOnError);
  xio::BytesBuffer messages;
  fs.SetOutput(&messages);
  fs.Usage = [] {};
  fs.BoolVarP(&help, "help", "h", false, "");
  fs.BoolVarP(&out, "stdout", "c", false, "");
  fs.BoolVarP(&dec, "decompress", "d", false, "");
  fs.BoolVarP(&force, "force", "f", false, "");
  fs.StringVarP(&format, "format", "F", "auto", "");
  fs.BoolVarP(&keep, "keep", "k", false, "");
  fs.BoolVarP(&lic, "license", "L", false, "");
  fs.BoolVarP(&ver, "version", "V", false, "");
  fs.CounterVarP(&quiet, "quiet", "q", 0, "");
  fs.CounterVarP(&verbose, "verbose", "v", 0, "");
  fs.PresetVar(&preset, 0, 9, 6, "");
  fs.StringVarP(&profile, "cpuprofile", "", "", "");

  xio::Error err = fs.Parse(args);
  if (!err) {
    if (preset < 0 || preset > 9) std::abort();
    // The operands are a subsequence of the arguments.
    size_t j = 0;
    for (const std::string& a : fs.Args()) {
      while (j < args.size() && args[j] != a) j++;
      if (j == args.size()) std::abort();
      j++;
    }
  }
  return 0;
}
