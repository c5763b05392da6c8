/*
 * Keeps one mutex-guarded record of the current operand: Begin rearms the single warning that Note
 * prints, while the flag behind Any stays set for the whole run.
 */
#include "cmd/tampxz/checkwarn.h"

#include <mutex>

#include "internal/xio/format.h"
#include "internal/xlog/xlog.h"

namespace checkwarn {

namespace {
std::mutex mu;
std::string current;
bool warned = false;  // for the current operand
bool any = false;
}  // namespace

void Begin(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu);
  current = name;
  warned = false;
}

void Note(uint8_t id) {
  std::lock_guard<std::mutex> lock(mu);
  any = true;
  if (warned) return;
  warned = true;
  // Still under mu, so a concurrent Begin cannot reassign current while its c_str() is being
  // formatted.
  xlog::Warn(xio::Sprintf("%s: unsupported check ID %d: the data are not verified", current.c_str(), int(id)));
}

bool Any() {
  std::lock_guard<std::mutex> lock(mu);
  return any;
}

}  // namespace checkwarn
