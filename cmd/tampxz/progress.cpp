#include "cmd/tampxz/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/tampxz/signals.h"
#include "cmd/tampxz/units.h"
#include "internal/term/term.h"
#include "internal/xio/format.h"
#include "internal/xlog/xlog.h"

namespace {

constexpr std::chrono::milliseconds interval(500);

// The width of the terminal on standard error; 80 when it cannot be told.
size_t terminalWidth() {
  struct winsize ws;
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void writeErr(const std::string& s) {
  size_t n = 0;
  while (n < s.size()) {
    ssize_t k = ::write(2, s.data() + n, s.size() - n);
    if (k <= 0) return;  // the line is a courtesy; a failure costs nothing else
    n += size_t(k);
  }
}

std::string speedText(int64_t bytes, double seconds) {
  if (seconds < 1e-6) seconds = 1e-6;
  return humanSize(int64_t(double(bytes) / seconds)) + "/s";
}

// Minutes and seconds, as a clock shows them.
std::string clockText(double seconds) {
  long s = long(seconds);
  return xio::Sprintf("%ld:%02ld", s / 60, s % 60);
}

}  // namespace

int64_t inputSize(const osFile& f) {
  struct stat st;
  if (f.openStat()) {
    st = *f.openStat();
  } else if (::fstat(f.fd(), &st) != 0) {
    return -1;
  }
  // A pipe or terminal has no useful st_size; with -1, redraw leaves out the percentage.
  if (!S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

progressMeter::progressMeter(const options& o, std::string name, int64_t inSize)
    : name_(std::move(name)), inSize_(inSize), decompress_(o.decompress) {
  live_ = o.verbose >= 1 && o.quiet == 0 && term::IsTerminal(2);
  // An interrupt ends the process while a line may be showing: it erases it.
  if (live_) hook_ = signals::AtInterrupt([this] { eraseLocked(); });
  start_ = clock::now();
  next_ = start_ + interval;
}

double progressMeter::elapsed() const {
  return std::chrono::duration<double>(clock::now() - start_).count();
}

void progressMeter::redraw(const ioCounts& c) {
  clock::time_point now = clock::now();
  if (now < next_) return;
  next_ = now + interval;
  int64_t in = decompress_ ? c.compressed : c.uncompressed;
  int64_t out = decompress_ ? c.uncompressed : c.compressed;
  const double t = elapsed();
  std::string line = name_ + ":";
  if (inSize_ > 0) line += xio::Sprintf(" %5.1f %%", 100.0 * double(c.inFile) / double(inSize_));
  line += "  " + humanSize(in) + " -> " + humanSize(out) + "  " +
          ratioText(c.compressed, c.uncompressed) + "  " + speedText(c.uncompressed, t) + "  " + clockText(t);
  // The time left, at the speed the input has been read so far: only when
  // its size is known (not from a pipe) and some of it has been read.
  if (inSize_ > 0 && c.inFile > 0 && c.inFile <= inSize_) {
    line += "  " + clockText(t * double(inSize_ - c.inFile) / double(c.inFile)) + " left";
  }
  // A line that wraps could not be taken back with a carriage return.
  size_t width = terminalWidth();
  if (line.size() >= width) line = line.substr(line.size() - (width - 1));
  signals::Locked([&] {
    std::string s = "\r" + line;
    if (line.size() < shown_) s += std::string(shown_ - line.size(), ' ') + "\r" + line;
    writeErr(s);
    shown_ = line.size();
  });
}

void progressMeter::eraseLocked() {
  if (shown_ == 0) return;
  writeErr("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

void progressMeter::done() {
  if (!live_) return;
  live_ = false;
  signals::Locked([&] { eraseLocked(); });
  signals::RemoveHook(hook_);
}

void progressMeter::done(const ioCounts& c, bool success) {
  // Erased before logging, so that the summary starts on an empty line.
  done();
  if (!success) return;
  double t = elapsed();
  int64_t in = decompress_ ? c.compressed : c.uncompressed;
  int64_t out = decompress_ ? c.uncompressed : c.compressed;
  xlog::Printf("%s: %s -> %s, ratio %s, %s, %s s\n", name_.c_str(), humanSize(in).c_str(),
               humanSize(out).c_str(), ratioText(c.compressed, c.uncompressed).c_str(),
               speedText(c.uncompressed, t).c_str(), xio::Sprintf("%.2f", t).c_str());
}
