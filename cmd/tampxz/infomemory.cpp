// --info-memory: the machine's memory and processor threads, and the limits
// -M sets, laid out as xz lays out its own (and with --robot, as its
// scripting line).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cmd/tampxz/modes.h"
#include "cmd/tampxz/units.h"
#include "internal/xio/format.h"

namespace {

std::string mibAndBytes(int64_t n) {
  constexpr int64_t MiB = 1 << 20;
  return xio::Sprintf("%lld MiB (%lld B)", (long long)((n + MiB - 1) / MiB), (long long)n);
}

std::string limitText(int64_t n) { return n > 0 ? mibAndBytes(n) : "Disabled"; }

}  // namespace

int printInfoMemory(const options& o) {
  const int64_t ram = physicalMemory();
  long threads = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (threads < 1) threads = 1;
  // One limit, -M, serves compression, decompression and threaded
  // decompression alike, and -T0 as well; 0 means none.
  const int64_t limit = o.memLimit;
  if (o.robot) {
    std::printf("%lld\t%lld\t%lld\t%lld\t%lld\t%ld\n", (long long)ram, (long long)limit, (long long)limit,
                (long long)limit, (long long)limit, threads);
  } else {
    std::printf("Hardware information:\n");
    std::printf("  Amount of physical memory (RAM):  %s\n", mibAndBytes(ram).c_str());
    std::printf("  Number of processor threads:      %ld\n", threads);
    std::printf("\nMemory usage limits:\n");
    std::printf("  Compression:                      %s\n", limitText(limit).c_str());
    std::printf("  Decompression:                    %s\n", limitText(limit).c_str());
    std::printf("  Multi-threaded decompression:     %s\n", limitText(limit).c_str());
    std::printf("  Default for -T0:                  %s\n", limitText(limit).c_str());
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// The version as xz's scripting output numbers releases: major * 10000000
// + minor * 10000 + patch * 10 + 2 (a stable release).
int printRobotVersion(const char* version) {
  unsigned major = 0, minor = 0, patch = 0;
  std::sscanf(version[0] == 'v' ? version + 1 : version, "%u.%u.%u", &major, &minor, &patch);
  const unsigned long n = major * 10000000ul + minor * 10000ul + patch * 10ul + 2;
  std::printf("TAMPXZ_VERSION=%lu\nLIBTAMPXZ_VERSION=%lu\n", n, n);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
