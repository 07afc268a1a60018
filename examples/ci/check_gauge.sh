#!/usr/bin/env bash
# Checks a gauge module in a CI job on a Debian or Ubuntu runner: installs
# 32-bit Wine when it is missing, gets panelhost.exe from a release zip (a
# path or a URL) or takes the program itself, runs
#   panelhost validate --junit REPORT GAUGE
#   panelhost check GAUGE GOLDEN
# in a Wine prefix of its own, and exits with their verdict: 0 both held,
# 1 the module failed either, 2 either could not do its job (or this script
# could not: a bad argument, a download, Wine).
set -euo pipefail

me=check_gauge
usage="usage: check_gauge.sh [--panelhost ZIP|URL|EXE] [--sha256 HEX] [--junit REPORT.xml] [--work DIR] [--no-install] GAUGE.gau GOLDEN.golden
    --panelhost  the panel host's release zip (a path or an http(s) URL) or panelhost.exe;
                 default: \$PANELHOST
    --sha256     the zip's SHA-256, as the release's SHA256SUMS gives it; needed for a
                 URL (a downloaded program runs only once its bytes are checked);
                 default: \$PANELHOST_SHA256
    --junit      where validate writes its JUnit report (default: panelhost-validate.xml)
    --work       a folder for the unpacked program and the Wine prefix (default: a
                 temporary one, removed at the end)
    --no-install never install: say what is missing and exit 2"

say() { echo "$me: $*" >&2; }
trouble() {
  say "$*"
  exit 2
}
bad_usage() {
  say "$*"
  echo "$usage" >&2
  exit 2
}

source_arg="${PANELHOST:-}"
sha256="${PANELHOST_SHA256:-}"
junit=panelhost-validate.xml
work=
install=1
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      echo "$usage"
      exit 0
      ;;
    --panelhost | --sha256 | --junit | --work)
      [ $# -ge 2 ] || bad_usage "$1 takes a value"
      case "$1" in
        --panelhost) source_arg="$2" ;;
        --sha256) sha256="$2" ;;
        --junit) junit="$2" ;;
        --work) work="$2" ;;
      esac
      shift 2
      ;;
    --no-install)
      install=0
      shift
      ;;
    -*) bad_usage "unknown option $1" ;;
    *)
      positional+=("$1")
      shift
      ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || bad_usage "give the gauge module and its golden file"
[ -n "$source_arg" ] || bad_usage "no panel host given: --panelhost ZIP|URL|EXE, or PANELHOST"
[ -n "$junit" ] || bad_usage "--junit takes a file name"
gauge="${positional[0]}"
golden="${positional[1]}"
[ -f "$gauge" ] || trouble "$gauge: no such file"
[ -f "$golden" ] || trouble "$golden: no such file"

case "$source_arg" in
  http://* | https://*) kind=url ;;
  *.zip | *.ZIP) kind=zip ;;
  *.exe | *.EXE) kind=exe ;;
  *) bad_usage "$source_arg: --panelhost takes a .zip, an http(s) URL or a .exe" ;;
esac
if [ "$kind" != url ]; then
  [ -f "$source_arg" ] || trouble "$source_arg: no such file"
fi
if [ "$kind" = url ] && [ -z "$sha256" ]; then
  bad_usage "$source_arg: a downloaded panel host needs its SHA-256 (--sha256, from the release's SHA256SUMS)"
fi

# What the run needs from the system, as Debian's and Ubuntu's packages.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
if command -v dpkg-query >/dev/null 2>&1; then
  for p in wine wine32; do
    installed "$p" || missing+=("$p")
  done
  need_i386=0
  dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
else
  command -v wine >/dev/null 2>&1 || trouble "no wine here, and no dpkg to install it with: install 32-bit Wine first"
  need_i386=0
fi
if [ "$kind" = url ] && ! command -v curl >/dev/null 2>&1; then
  missing+=(curl ca-certificates)
fi
if [ "$kind" != exe ] && ! command -v unzip >/dev/null 2>&1; then
  missing+=(unzip)
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_i386 -eq 1 ]; then
  what="${missing[*]:-no packages}"
  [ $need_i386 -eq 1 ] && what="the i386 architecture and $what"
  [ $install -eq 1 ] || trouble "this run needs $what, and --no-install was given"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || trouble "this run needs $what, which only root can install, and there is no sudo"
    sudo -n true 2>/dev/null || trouble "this run needs $what, and sudo here asks for a password: install them first, or run as root"
    sudo=(sudo -n)
    say "installing $what with sudo"
  else
    say "installing $what"
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ $need_i386 -eq 1 ]; then
    say "adding the i386 architecture (dpkg --add-architecture i386), for 32-bit Wine"
    "${sudo[@]}" dpkg --add-architecture i386 || trouble "dpkg --add-architecture i386 failed"
  fi
  say "updating the package lists (apt-get update)"
  "${sudo[@]}" apt-get update -qq || trouble "apt-get update failed"
  say "apt-get install ${missing[*]}"
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    trouble "apt-get install ${missing[*]} failed; run it by hand to see why"
fi

# The work folder: the program and the prefix. One of our own is removed at
# the end, with the prefix's Wine server.
own_work=0
if [ -z "$work" ]; then
  work="$(mktemp -d)"
  own_work=1
fi
mkdir -p "$work"
work="$(cd "$work" && pwd)"
export WINEPREFIX="$work/wineprefix"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
finish() {
  wineserver -k >/dev/null 2>&1 || true
  if [ $own_work -eq 1 ]; then
    rm -rf "$work"
  fi
}
trap finish EXIT

case "$kind" in
  exe) program="$(cd "$(dirname "$source_arg")" && pwd)/$(basename "$source_arg")" ;;
  zip | url)
    zip="$source_arg"
    if [ "$kind" = url ]; then
      zip="$work/panelhost.zip"
      say "downloading $source_arg"
      curl -fsSL --retry 3 -o "$zip" "$source_arg" || trouble "$source_arg: the download failed"
    fi
    if [ -n "$sha256" ]; then
      got="$(sha256sum "$zip" | cut -d' ' -f1)"
      [ "$got" = "$(echo "$sha256" | tr 'A-F' 'a-f')" ] ||
        trouble "$zip: its SHA-256 is $got, not the $sha256 given: not unpacked"
    fi
    rm -rf "$work/panelhost"
    unzip -q -o "$zip" -d "$work/panelhost" || trouble "$zip: cannot unpack it"
    program="$work/panelhost/panelhost.exe"
    [ -f "$program" ] || trouble "$zip: holds no panelhost.exe"
    ;;
esac

# A fresh prefix, booted once, its server kept up while the commands run.
# Its services start from a program whose output goes nowhere, so that they
# hold no command's output open.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "making a Wine prefix in $WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  [ -f "$WINEPREFIX/system.reg" ] || trouble "wineboot made no prefix in $WINEPREFIX"
fi
wineserver -p30 </dev/null >/dev/null 2>&1 || true
wine wineboot </dev/null >/dev/null 2>&1 || true

mkdir -p "$(dirname "$junit")"
junit="$(cd "$(dirname "$junit")" && pwd)/$(basename "$junit")"
gauge="$(cd "$(dirname "$gauge")" && pwd)/$(basename "$gauge")"
golden="$(cd "$(dirname "$golden")" && pwd)/$(basename "$golden")"

panelhost() { wine "$program" "$@" </dev/null; }
meaning() {
  case "$1" in
    0) echo "held" ;;
    1) echo "the module failed" ;;
    2) echo "could not do its job" ;;
    *) echo "ended with exit code $1" ;;
  esac
}

say "panelhost validate --junit $junit $gauge"
validate=0
panelhost validate --junit "$junit" "$gauge" || validate=$?
say "panelhost check $gauge $golden"
check=0
panelhost check "$gauge" "$golden" || check=$?

say "validate: $(meaning $validate); check: $(meaning $check)"
for code in $validate $check; do
  case "$code" in
    0 | 1) ;;
    *) exit 2 ;;
  esac
done
[ $validate -eq 0 ] && [ $check -eq 0 ] || exit 1
exit 0
