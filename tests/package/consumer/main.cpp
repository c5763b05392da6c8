/*
 * Runs roundTrip at two presets and exits with 1 at the first failure.
 */
#include <cstdio>
#include <string>

#include "codec.h"

int main() {
  std::string text;
  // Lines repeat from i = 113 on, which leaves room to shrink.
  for (int i = 0; i < 5000; i++) text += "line " + std::to_string(i % 113) + " of the consumer's text\n";
  for (int preset : {0, 6}) {
    std::string err = roundTrip(text, preset);
    if (!err.empty()) {
      std::fprintf(stderr, "preset %d: %s\n", preset, err.c_str());
      return 1;
    }
  }
  return 0;
}
