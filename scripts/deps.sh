#!/usr/bin/env bash
# Installs the Debian packages a command needs when run as root; otherwise
# says which ones are missing and how to install them.
#   scripts/deps.sh run    build the program (scripts/run.sh, installing)
#   scripts/deps.sh test   build and run every test (scripts/test.sh)
#   scripts/deps.sh fuzz   the libFuzzer targets (scripts/fuzz.sh)
# It prints what it is about to install before installing it.
#   scripts/deps.sh --list COMMAND   prints the command's packages
set -euo pipefail
list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi

build=(build-essential cmake ninja-build zlib1g-dev)
case "${1:-test}" in
  run) packages=("${build[@]}") ;;
  # GoogleTest for the tests, xz for interoperability, python3 as hashlib's
  # oracle and for fuzz seeds, the gperftools runtime for --cpuprofile, GNU
  # time and pkgconf for the stress and package tests, clang with its runtime
  # for fuzzing.
  test) packages=("${build[@]}" libgtest-dev xz-utils python3 libgoogle-perftools4 time pkgconf
                  clang libclang-rt-14-dev) ;;
  fuzz) packages=("${build[@]}" clang libclang-rt-14-dev python3) ;;
  *) echo "usage: scripts/deps.sh [--list] [run|test|fuzz]" >&2; exit 2 ;;
esac

if [ $list = 1 ]; then
  echo "${packages[*]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "deps.sh: installing Debian packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "deps.sh: missing Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
