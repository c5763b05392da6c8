#!/usr/bin/env bash
# Installs the Debian packages the build and tests need when run as root;
# otherwise says which ones are missing.
set -euo pipefail

packages=(build-essential cmake ninja-build libgtest-dev libbenchmark-dev zlib1g-dev
          libgoogle-perftools-dev xz-utils time clang libclang-rt-14-dev pkgconf)
if [ "${1:-}" = "--minimal" ]; then
  packages=(build-essential cmake ninja-build zlib1g-dev libgoogle-perftools-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
