#!/usr/bin/env bash
# Runs the README's test command as a new user would meet it: on a minimal
# Debian bookworm made for the purpose (debootstrap's minbase: bash, apt and
# coreutils, no make, no git, no compiler), into which a clean clone of this
# repository's HEAD is made. The root is bind-mounted onto itself first, so
# that mount namespaces work inside it as on a real machine, and it is taken
# apart again at the end, whatever happened. Needs root.
#
# Prints the packages the test command installed and the time it took.
# CI defaults to true in the root, so that a test skipped for want of the
# machine fails the check. FRESH_MIRROR and FRESH_PARENT (where the root is
# made, default /var/tmp) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check needs root (debootstrap, mounts, chroot)" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

root=$(mktemp -d "${FRESH_PARENT:-/var/tmp}/qem-fresh.XXXXXX")
# A root directory as a real one is, which other users may enter.
chmod 755 "$root"
takedown() {
  umount -R -l "$root" 2>/dev/null || true
  # Only after every mount is gone, and never across into another file system.
  if ! grep -q " $root" /proc/self/mounts; then rm -rf --one-file-system "$root"; fi
}
trap takedown EXIT

started=$(date +%s)
echo "fresh-check: making a minimal bookworm in $root"
debootstrap --variant=minbase bookworm "$root" "${FRESH_MIRROR:-http://deb.debian.org/debian}" \
  >"$root.debootstrap.log" 2>&1 || { tail -20 "$root.debootstrap.log"; exit 1; }
rm -f "$root.debootstrap.log"

# The machine's own package sources and name service, so that apt inside the
# root reaches the same archive as apt outside.
if [ -d /etc/apt/sources.list.d ] && ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
  cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/"
  : >"$root/etc/apt/sources.list"
fi
cp /etc/apt/apt.conf.d/99* "$root/etc/apt/apt.conf.d/" 2>/dev/null || true
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

git clone --quiet "$src" "$root/root/qeminst"
chroot "$root" dpkg-query -W -f='${Package}\n' | sort >"$root/root/packages-before"
ready=$(date +%s)

status=0
chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-xterm}" CI="${CI:-true}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c 'cd /root/qeminst && ./run test' || status=$?
finished=$(date +%s)

chroot "$root" dpkg-query -W -f='${Package}\n' | sort >"$root/root/packages-after"
installed=$(comm -13 "$root/root/packages-before" "$root/root/packages-after")
echo "fresh-check: the test command installed $(wc -l <<<"$installed") packages:"
paste -sd' ' <<<"$installed" | fold -s -w 100
echo "fresh-check: root made in $((ready - started)) s; './run test' took $((finished - ready)) s" \
  "and ended with $status"
exit "$status"
