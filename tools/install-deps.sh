#!/usr/bin/env bash
# Installs what the build needs on Debian 12, once: the i386 architecture
# (for 32-bit Wine) and the packages listed in tools/packages.txt. Does
# nothing when everything is already there. Installing needs root: as
# another user it uses sudo, and says so first.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
mapfile -t packages < <(sed -e 's/#.*//' "$here/packages.txt" | awk 'NF { print $1 }')

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ]; then
  exit 0
fi

what="${#missing[@]} package(s) (${missing[*]:-none})"
[ $need_i386 -eq 1 ] && what="the i386 architecture and $what"

# The one line for a user who cannot install: what to do, then what is
# needed (the list is long; the advice must not drown in it).
cannot_install() {
  echo "install-deps: $1, and only root can install what the build needs: run  su -c 'bash tools/install-deps.sh'  once, or get sudo rights; it needs $what" >&2
  exit 1
}

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    cannot_install "this user has no sudo"
  fi
  echo "install-deps: the build needs $what (see tools/packages.txt for what each is for); installing with sudo, which may ask for your password"
  # Asks for the password once (on the terminal), and finds out whether
  # this user may use sudo at all before anything else runs through it.
  if ! sudo_error=$(sudo -v 2>&1 >/dev/null); then
    if grep -qiE 'not in the sudoers|may not run sudo|not allowed to' <<<"$sudo_error"; then
      cannot_install "$(id -un) has no sudo rights"
    fi
    [ -n "$sudo_error" ] && echo "$sudo_error" >&2
    echo "install-deps: sudo refused; run  su -c 'bash tools/install-deps.sh'  once, or get sudo rights" >&2
    exit 1
  fi
  SUDO=(sudo)
else
  echo "install-deps: installing $what (see tools/packages.txt for what each is for)"
fi

export DEBIAN_FRONTEND=noninteractive
if [ $need_i386 -eq 1 ]; then
  "${SUDO[@]}" dpkg --add-architecture i386
fi
echo "install-deps: updating the package lists"
"${SUDO[@]}" apt-get update -qq

# apt's output when it is not on a terminal is a stream of download and
# unpack lines; show them as a count of what is done and what remains.
apt_install=(apt-get install -y --no-install-recommends "${missing[@]}")
total=$("${SUDO[@]}" "${apt_install[@]}" -s 2>/dev/null | grep -c '^Inst ' || true)
echo "install-deps: $total package(s) to install, with what they need"
if ! "${SUDO[@]}" "${apt_install[@]}" -o Dpkg::Use-Pty=0 -o APT::Color=0 2>&1 | awk -v total="$total" '
  /^Need to get/ { sub(/^Need to get /, ""); sub(/ of archives.*/, ""); print "install-deps: downloading " $0; fflush(); next }
  /^Get:/ { got++; if (got % 10 == 0 || got == total) { printf "install-deps: downloaded %d of %d\n", got, total; fflush() } next }
  /^Setting up / { done++; printf "install-deps: [%d/%d] set up %s, %d to go\n", done, total, $3, total - done; fflush(); next }
  /^(E|W): / { print; fflush() }
'; then
  echo "install-deps: apt-get failed; run  ${SUDO[*]} ${apt_install[*]}  to see why" >&2
  exit 1
fi
echo "install-deps: done"
