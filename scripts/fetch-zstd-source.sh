#!/usr/bin/env bash
# Unpacks the source of Debian's own libzstd, the version the host links
# (or, where the mirror lacks it, the newest it has) into DEST (DEST/lib/common,
# DEST/lib/decompress, ...), once: the windows installer decodes with the
# same library, compiled by the cross compiler.
# apt fetches it from a source index of its own under DEST's parent, so the
# machine's apt settings stay as they are; apt checks the files against the
# archive's signed index. Exits 1 when the source cannot be had.
set -euo pipefail
dest=$1
[ -f "$dest/lib/zstd.h" ] && exit 0
parent=$(dirname "$dest")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.zstd-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
. /etc/os-release
suite=${VERSION_CODENAME:-bookworm}
version=$(dpkg-query -W -f='${source:Version}' libzstd-dev)
mkdir -p "$work/lists/partial" "$work/get"
chmod 0777 "$work/get"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
{
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite main"
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite-updates main"
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $suite-security main"
} >"$work/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$work/lists" -o Debug::NoLocking=1 -qq)
apt-get "${apt_options[@]}" update >/dev/null 2>&1 || {
  echo "cannot read the source index of $suite" >&2
  exit 1
}
# The host's own version first, then the others the index has, newest
# first: a mirror may lack one of them (security updates' sources).
versions=$(apt-cache "${apt_options[@]}" showsrc libzstd 2>/dev/null | sed -n 's/^Version: //p' | sort -rV)
fetched=
for v in "$version" $versions; do
  if (cd "$work/get" && apt-get "${apt_options[@]}" --download-only source "libzstd=$v" >/dev/null 2>&1); then
    fetched=$v
    break
  fi
  rm -f "$work"/get/*
done
if [ -z "$fetched" ]; then
  echo "cannot download the source of libzstd" >&2
  exit 1
fi
mkdir "$work/tree"
tar -xJf "$work"/get/libzstd_*.orig.tar.xz -C "$work/tree" --strip-components=1
# Another run may have unpacked it meanwhile: the first rename wins.
mv -T "$work/tree" "$dest" 2>/dev/null || [ -f "$dest/lib/zstd.h" ]
