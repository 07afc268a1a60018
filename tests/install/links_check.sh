#!/bin/sh
# install and uninstall where the aircraft's panel is reached through a
# symbolic link: panel.cfg a link to a file inside the simulator, a link to
# a file outside it, and the panel folder a link to a folder elsewhere. The
# file the link points to gets the gauge line and loses it again; each link
# stays a link; nothing is left behind.
# usage: links_check.sh PANELHOST MODULE.gau SIM_TREE
set -u
host=$1 module=$2 tree=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
say() { echo "links_check: $*"; }
installed=$tree/../expected/panel_installed.cfg

for case in file_inside file_outside folder; do
  rm -rf "$work/sim" "$work/outside"
  cp -r "$tree" "$work/sim"
  mkdir -p "$work/outside"
  plane=$work/sim/SimObjects/Airplanes/Test_Plane
  case $case in
    file_inside)  # the panel of another aircraft, shared
      mkdir -p "$work/sim/SimObjects/Airplanes/Shared"
      target=$work/sim/SimObjects/Airplanes/Shared/panel.cfg
      mv "$plane/panel/panel.cfg" "$target"
      ln -s ../../Shared/panel.cfg "$plane/panel/panel.cfg"
      link=$plane/panel/panel.cfg ;;
    file_outside)
      target=$work/outside/panel.cfg
      mv "$plane/panel/panel.cfg" "$target"
      ln -s "$target" "$plane/panel/panel.cfg"
      link=$plane/panel/panel.cfg ;;
    folder)
      mv "$plane/panel" "$work/outside/panel"
      ln -s "$work/outside/panel" "$plane/panel"
      target=$work/outside/panel/panel.cfg
      link=$plane/panel ;;
  esac
  original=$(mktemp)
  cp "$target" "$original"
  out=$("$host" install "$module" --sim "$work/sim" --aircraft "$plane" --window 0 --at 240,120 \
        --size 168x40 2>&1) || { say "$case: install failed: $out"; fail=1; }
  [ -L "$link" ] || { say "$case: install replaced the link $link"; fail=1; }
  cmp -s "$target" "$installed" || { say "$case: the linked file did not get the line"; fail=1; }
  out=$("$host" uninstall "$module" --sim "$work/sim" --aircraft "$plane" 2>&1) ||
    { say "$case: uninstall failed: $out"; fail=1; }
  [ -L "$link" ] || { say "$case: uninstall replaced the link $link"; fail=1; }
  cmp -s "$target" "$original" || { say "$case: uninstall did not give back the linked file"; fail=1; }
  left=$(find "$work" -name '*.panelhost-tmp' -o -name '*.panelhost-lock' -o -name '*.panelhost-install')
  [ -z "$left" ] || { say "$case: left behind: $left"; fail=1; }
  # The backups go beside the file itself.
  [ -f "$target.original.bak" ] || { say "$case: no backup beside $target"; fail=1; }
  rm -f "$original"
  [ $fail = 0 ] && say "$case: held"
done
exit $fail
