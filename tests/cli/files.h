// Small file helpers shared by the end-to-end tests of the command.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace clitest {

// The whole content of the file at path; empty if it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace clitest
