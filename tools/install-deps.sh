#!/usr/bin/env bash
# Installs what the build needs on Debian 12, once: the i386 architecture (for
# 32-bit Wine), the i686 MinGW cross compiler, Wine, CMake, GoogleTest's source,
# the stb headers, and LLVM 19's clang-cl, lld-link and llvm-rc for the
# module's second build. Does nothing when everything is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32 cmake make googletest libstb-dev
  clang-19 clang-tools-19 lld-19 llvm-19)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
