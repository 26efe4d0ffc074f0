#!/usr/bin/env bash
# The Debian package: made from the build tree, unpacked into a scratch
# root, and used there alone to build, list, check, extract and animate an
# installer of a release in a folder of its own.
#   deb_package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/qempack_*.deb)
[ -f "${debs[0]}" ] || fail "no package made"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = qempack ] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q binutils || fail "objcopy and ld are not depended on"
dpkg-deb -f "$deb" Depends | grep -q 'g++-mingw-w64-x86-64' ||
  fail "the cross compiler a windows installer is linked with is not depended on"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/qempack usr/lib/qempack/host/target.txt usr/lib/qempack/dos/target.txt \
  usr/lib/qempack/record/target.txt usr/lib/qempack/windows/target.txt \
  usr/lib/qempack/windows/libqeminst_windows.a usr/lib/qempack/windows/libqeminst_windows_entry.a \
  usr/lib/qempack/windows/libzstd.a usr/share/man/man1/qempack.1.gz; do
  [ -e "$root/$f" ] || fail "the package lacks $f"
done
zcat "$root/usr/share/man/man1/qempack.1.gz" | grep -q '^\.TH QEMPACK 1' || fail "man page"
# No link line reaches back into the trees the package was made from.
if grep -l -e "$build" -e "$source" "$root"/usr/lib/qempack/*/target.txt; then
  fail "a target folder names the build or source tree"
fi

# A release of its own: nested files, no splash (qempack's own screen).
release="$scratch/work/My Release"
mkdir -p "$release/docs"
printf 'alpha\n' >"$release/a.txt"
head -c 5000 /dev/zero | tr '\0' 'z' >"$release/docs/big.bin"
cat >"$release/release.toml" <<'TOML'
target   = "host"
releaser = "PACKAGER"
date     = "24-12-26"
time     = "09:00"
viewer   = '\A.TXT'

[[entry]]
kind   = "file"
name   = "A.TXT"
source = "a.txt"

[[entry]]
kind = "directory"
name = "DOCS"

[[entry]]
kind   = "file"
name   = "BIG.BIN"
source = "docs/big.bin"
TOML

qempack() {
  (cd "$scratch/work" && env -u QEMPACK_LIB_DIR PATH=/usr/bin:/bin "$root/usr/bin/qempack" "$@")
}
qempack build "$release/release.toml" -o install.run || fail "build"
qempack list install.run | grep -q 'PACKAGER' || fail "list"
qempack list --json install.run | grep -q '"path": "DOCS/BIG.BIN"' || fail "list --json"
qempack check install.run | grep -q 'payload whole and unchanged (3 entries' || fail "check"
qempack extract install.run out || fail "extract"
cmp "$release/a.txt" "$scratch/work/out/A.TXT" || fail "extracted A.TXT"
cmp "$release/docs/big.bin" "$scratch/work/out/DOCS/BIG.BIN" || fail "extracted DOCS/BIG.BIN"
qempack preview "$release/release.toml" -o screen.png || fail "preview"
qempack preview --animate install.run -o install.gif || fail "preview --animate"
[ "$(head -c 6 "$scratch/work/install.gif")" = GIF89a ] || fail "not a GIF"

# The same release for Windows, from the same installed folders.
sed -e 's/^target   = "host"/target   = "windows"/' "$release/release.toml" >"$release/windows.toml"
qempack build "$release/windows.toml" -o INSTALL.EXE || fail "build for windows"
[ "$(head -c 2 "$scratch/work/INSTALL.EXE")" = MZ ] || fail "the windows installer is no MZ file"
qempack list INSTALL.EXE | grep -q '^target    windows$' || fail "list of the windows installer"
qempack check INSTALL.EXE | grep -q 'payload whole and unchanged (3 entries' ||
  fail "check of the windows installer"
qempack extract INSTALL.EXE win || fail "extract of the windows installer"
cmp "$release/docs/big.bin" "$scratch/work/win/DOCS/BIG.BIN" || fail "extracted windows BIG.BIN"
echo "package $(basename "$deb"): built, listed, checked, extracted and animated an installer;" \
  "built a windows one"
