#!/usr/bin/env bash
# Unpacks the Debian packages whose trees the real-tree tests release, each
# into CACHE/NAME (its files as the package holds them: modes, times and
# links), once: a folder that is there is used as it is. A tree may hold
# several packages (NAME=PKG+PKG...). Prints nothing on success; exits 1 when
# a package cannot be had (no network, no mirror).
set -euo pipefail
cache=$1
shift
mkdir -p "$cache"
for tree in "$@"; do
  name=${tree%%=*}
  packages=${tree#*=}
  [ -d "$cache/$name" ] && continue
  work=$(mktemp -d "$cache/.fetch-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # apt's download user must be able to write where it downloads.
  chmod 0755 "$work"
  mkdir "$work/debs" "$work/root"
  chmod 0777 "$work/debs"
  (cd "$work/debs" && apt-get download -qq ${packages//+/ } >/dev/null 2>&1) || {
    echo "cannot download ${packages//+/ }" >&2
    exit 1
  }
  for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
  # Another run may have unpacked the same tree meanwhile: the first to
  # rename it into place wins, whole, and the other's copy goes.
  mv -T "$work/root" "$cache/$name" 2>/dev/null || [ -d "$cache/$name" ]
  rm -rf "$work"
  trap - EXIT
done
