#!/usr/bin/env bash
# Makes the Wine prefix the windows tests copy for each run, once per build
# tree, headless: no display, no menu entries in $HOME, no Mono or Gecko
# prompts, no crash dialog. DEST is made whole or not at all.
set -euo pipefail
dest=$1
[ -f "$dest/system.reg" ] && exit 0
parent=$(dirname "$dest")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.prefix-XXXXXX")
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/home"
export WINEPREFIX="$work/prefix" HOME="$work/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >/dev/null 2>&1
wineserver -w
mv -T "$work/prefix" "$dest" 2>/dev/null || [ -f "$dest/system.reg" ]
