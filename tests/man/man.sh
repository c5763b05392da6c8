#!/bin/bash
# man.sh TAMPXZ PAGE: the manual page renders without warnings, and it
# describes exactly the options that `tampxz -H` lists: an option added to
# the command needs its entry in the page, and the page describes no option
# the command lacks.
set -euo pipefail
tampxz=$1 page=$2
status=0

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "FAIL: groff -man -ww -z warns:"; echo "$warnings"; status=1; }
elif command -v mandoc >/dev/null; then
  warnings=$(mandoc -Tlint "$page" 2>&1) || true
  [ -z "$warnings" ] || { echo "FAIL: mandoc -Tlint warns:"; echo "$warnings"; status=1; }
else
  echo "SKIP rendering check: neither groff nor mandoc is installed (Debian package groff-base or mandoc)"
fi

# Option names (-x, --name) out of a list of option texts.
names() { grep -oE '(^|[ ,])--?[A-Za-z0-9][A-Za-z0-9-]*' | sed -E 's/^[ ,]+//' | sort -u; }
# In the long help: the option part of the lines that start an option, up
# to the gap before the description.
help=$("$tampxz" -H | grep -E '^  -' | sed -E 's/^  //; s/  .*//' | names)
# In the page: the tags of the paragraphs that describe options.
man=$(grep -A1 -E '^\.TP' "$page" | grep -E '^\.B[IR]? .*\\-' |
      sed -E 's/^\.B[IR]? //; s/\\-/-/g; s/\\f[BIRP]//g; s/"//g' | names)
[ -n "$help" ] || { echo "FAIL: no options found in the output of $tampxz -H"; exit 1; }

missing=$(comm -23 <(echo "$help") <(echo "$man"))
extra=$(comm -13 <(echo "$help") <(echo "$man"))
[ -z "$missing" ] || {
  echo "FAIL: options of -H without an entry in $page:" $missing
  echo "      (describe each in a .TP paragraph of the OPTIONS section, tagged as the others)"
  status=1
}
[ -z "$extra" ] || { echo "FAIL: options described in $page that -H does not list:" $extra; status=1; }
[ $status -ne 0 ] || echo "man page: renders cleanly and describes the $(echo "$help" | wc -l) option names of -H"
exit $status
