// The licence texts and their template.
#include "cmd/tampxz/licenses.h"

#include <map>
#include <string>
#include <string_view>

#include "internal/xio/bytes.h"
#include "internal/xlog/xlog.h"

namespace {

// The program's licence; the same text is the LICENSE file at the root.
const char xzLicense[] = R"txt(
Copyright (c) 2026 The tampxz Authors. All rights reserved.

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions are met:

1. Redistributions of source code must retain the above copyright notice,
   this list of conditions and the following disclaimer.

2. Redistributions in binary form must reproduce the above copyright notice,
   this list of conditions and the following disclaimer in the documentation
   and/or other materials provided with the distribution.

3. Neither the name of the copyright holder nor the names of its
   contributors may be used to endorse or promote products derived from
   this software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS"
AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE
ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE
LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS
INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN
CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)
ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
POSSIBILITY OF SUCH DAMAGE.
)txt";

// The licence of the C++ standard library the program is built with.
const char runtimeLicense[] = R"txt(
Copyright (C) 1997-2022 Free Software Foundation, Inc.

The GNU ISO C++ Library (libstdc++) is free software; you can redistribute
it and/or modify it under the terms of the GNU General Public License as
published by the Free Software Foundation; either version 3, or (at your
option) any later version.

Under Section 7 of GPL version 3, you are granted additional permissions
described in the GCC Runtime Library Exception, version 3.1, as published by
the Free Software Foundation.

This library is distributed in the hope that it will be useful, but WITHOUT
ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS
FOR A PARTICULAR PURPOSE. See the GNU General Public License for more
details.

You should have received a copy of the GNU General Public License and a copy
of the GCC Runtime Library Exception along with this program; see the files
COPYING3 and COPYING.RUNTIME respectively. If not, see
<http://www.gnu.org/licenses/>.
)txt";

// Each name in double braces is replaced by the text licenses() keeps under that name in its map,
// so a name added here needs an entry there. The raw string begins with a newline, which
// licenses() strips before parsing.
const char licensesTemplate[] = R"tmpl(
tampxz
======

{{.xz}}

GNU C++ Standard Library (libstdc++)
====================================

The tampxz program contains the option-parser and logger packages gflag and
xlog, which extend components of the C++ standard library and may contain
code from it. The library is licensed as follows.

{{.libstdcxx}}
)tmpl";

// Returns a view into s, not a copy, so the result is valid only as long as the characters behind
// s. Input that is empty or all white space gives an empty view.
std::string_view trimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  // e is the index of the last character kept, hence the 1: for " .xz " b is 1 and e is 3, giving
  // 3 characters.
  return s.substr(b, e - b + 1);
}

// A parsed template: literal text and data keys, alternating.
struct piece {
  // True if text is a key to look up, stored without its dot; false if text is copied to the
  // output as it stands.
  bool key;
  std::string text;
};

// Each pass cuts one literal and the action after it from the front of t, until no action is left.
// "a{{.xz}}b" becomes the literal "a", the key "xz" and the literal "b". On an error the pieces
// found so far are dropped.
xio::Result<std::vector<piece>> parseTemplate(std::string_view t) {
  std::vector<piece> out;
  while (!t.empty()) {
    size_t open = t.find("{{");
    if (open == std::string_view::npos) {
      out.push_back({false, std::string(t)});
      break;
    }
    // This literal is empty when t starts with an action; it then adds nothing to the output.
    out.push_back({false, std::string(t.substr(0, open))});
    size_t close = t.find("}}", open + 2);
    if (close == std::string_view::npos) return {{}, xio::Error::New("unclosed action")};
    // In "x{{.xz}}" open is 1 and close is 6, so 3 characters are taken from index 3: ".xz".
    // Trimming allows spaces inside the braces.
    std::string_view action = trimSpace(t.substr(open + 2, close - open - 2));
    // An action must be a dot followed by at least one character, so "{{.}}" and "{{xz}}" are both
    // rejected.
    if (action.size() < 2 || action[0] != '.') {
      return {{}, xio::Error::New("bad action " + std::string(action))};
    }
    out.push_back({true, std::string(action.substr(1))});
    t = t.substr(close + 2);
  }
  return {out, xio::Error()};
}

}  // namespace

// The whole text is put together in memory and written at the end, so a fault in the template
// shows up before any output.
void licenses(xio::Writer* w) {
  std::string_view t = licensesTemplate;
  // For a template of white space only the search returns npos; the minimum turns that into the
  // size, because substr throws on a position past the end.
  t = t.substr(std::min(t.size(), t.find_first_not_of(" \t\r\n")));
  xio::Result<std::vector<piece>> tmpl = parseTemplate(t);
  if (tmpl.err) xlog::Panicf("error %s parsing licenses template", tmpl.err.c_str());
  // The values are views into the constant arrays above, which live as long as the program, so no
  // licence text is copied here.
  const std::map<std::string, std::string_view> data = {
      {"xz", trimSpace(xzLicense)},
      {"libstdcxx", trimSpace(runtimeLicense)},
  };
  std::string out;
  for (const piece& p : tmpl.value) {
    if (!p.key) {
      out += p.text;
      continue;
    }
    auto it = data.find(p.text);
    if (it == data.end()) {
      xlog::Panicf("error %s parsing licenses template", ("no data for key " + p.text).c_str());
    }
    out += it->second;
  }
  if (xio::Error err = xio::WriteAll(*w, xio::AsBytes(out))) {
    xlog::Fatalf("error %s writing licenses template", err.c_str());
  }
}
