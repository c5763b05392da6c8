// Target and temporary file names.
#include "cmd/tampxz/pipeline.h"

#include <climits>

namespace {
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The name without suffix must still name a file: not empty, not a directory.
bool hasBase(const std::string& s) { return !s.empty() && s.back() != '/'; }
}  // namespace

std::string tmpSuffix(bool decompress) { return decompress ? ".decompress" : ".compress"; }

std::string tmpName(const std::string& path, bool decompress) { return path + tmpSuffix(decompress); }

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string shortTmpTemplate(const std::string& target, bool decompress) {
  static const std::string unique = ".XXXXXX";
  const std::string suffix = tmpSuffix(decompress);
  const std::string base = lastElement(target);
  const size_t dirLen = target.size() - base.size();
  return target.substr(0, dirLen) + base.substr(0, NAME_MAX - unique.size() - suffix.size()) + unique + suffix;
}

xio::Result<std::string> targetName(const std::string& path, const options& o) {
  if (path == "-") return {"", xio::Error::New("path name - not supported")};
  if (path.empty()) return {"", xio::Error::New("empty file name not supported")};
  // A suffix given with -S replaces the format's own when compressing and is
  // recognised before the format's own when decompressing.
  const std::string ext = "." + o.format;
  const std::string tarExt = o.format == "lzma" ? ".tlz" : ".txz";
  if (!o.decompress && !o.suffix.empty()) {
    if (endsWith(path, o.suffix)) {
      return {"", xio::Error::Errorf("%s: file has already %s suffix", path.c_str(), o.suffix.c_str())};
    }
    return {path + o.suffix, xio::Error()};
  }
  if (!o.decompress) {
    for (const std::string* suffix : {&ext, &tarExt}) {
      if (endsWith(path, *suffix)) {
        return {"", xio::Error::Errorf("%s: file has already %s suffix", path.c_str(),
                                       suffix->c_str())};
      }
    }
    return {path + ext, xio::Error()};
  }
  if (!o.suffix.empty() && endsWith(path, o.suffix)) {
    std::string base = path.substr(0, path.size() - o.suffix.size());
    if (!hasBase(base)) return {"", userPathError(path, errBase)};
    return {base, xio::Error()};
  }
  // The suffix the name has decides the target, whatever format the data
  // turned out to be: a mislabelled w.xz holding .lzma data still gives w.
  struct suffix {
    const char* ext;
    const char* replacement;
  };
  static constexpr suffix suffixes[] = {{".xz", ""}, {".lzma", ""}, {".txz", ".tar"}, {".tlz", ".tar"}};
  for (const suffix& s : suffixes) {
    if (!endsWith(path, s.ext)) continue;
    std::string base = path.substr(0, path.size() - std::char_traits<char>::length(s.ext));
    if (!hasBase(base)) return {"", userPathError(path, errBase)};
    return {base + s.replacement, xio::Error()};
  }
  return {path, xio::Error()};
}
