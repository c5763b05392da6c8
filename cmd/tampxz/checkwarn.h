// Streams whose check cannot be verified (an identifier the format reserves
// but this program does not know): their data are decoded all the same,
// with one warning per operand, and the run ends with status 2 unless an
// operand failed.
#pragma once

#include <cstdint>
#include <string>

namespace checkwarn {

// The operand whose streams are read next, as messages name it.
void Begin(const std::string& name);
// A stream of the current operand has check identifier id, which cannot be
// verified: warns the first time for the operand. Safe on any thread.
void Note(uint8_t id);
// True once any operand was warned about.
bool Any();

}  // namespace checkwarn
