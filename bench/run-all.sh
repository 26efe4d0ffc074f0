#!/usr/bin/env bash
# Runs every benchmark against a build folder (default build/) and writes
# the figures to BUILD/bench/results.json, so that they can be compared
# from one commit to the next. `make bench` builds the `bench` target first.
#
#   bench/run-all.sh [BUILD]
#
# QEM_BENCH_ARGS passes options to qem-bench (--big-mib, --small-files,
# --repeat, --scratch); QEM_BENCH_SCRATCH picks the memory disk (/dev/shm).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out="$build/bench"
mkdir -p "$out"

for needed in "$build/qempack" "$build/sample/install.run" "$out/qem-bench" \
              "$out/qem-bench-frames" "$out/libqem_run_meter.so"; do
  [ -e "$needed" ] || { echo "run-all.sh: $needed is missing; build the bench target" >&2; exit 1; }
done

# shellcheck disable=SC2086
"$out/qem-bench" --qempack "$build/qempack" --sample "$build/sample/install.run" \
  --frames "$out/qem-bench-frames" --meter "$out/libqem_run_meter.so" \
  --scratch "${QEM_BENCH_SCRATCH:-/dev/shm}" --out "$out/installer.json" ${QEM_BENCH_ARGS:-}

# The dos program image, unpadded, against the 23232 bytes the payload
# offset allows: the image qempack links for the dos sample without its
# padding setting.
dos_json='null'
if [ -f "$build/lib/qempack/dos/target.txt" ] && [ -f "$build/sample/sample-dos.toml" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  grep -v '^image_size' "$build/sample/sample-dos.toml" > "$work/release.toml"
  cp "$build/sample/sample-dos.toml" "$work/padded.toml"
  if "$build/qempack" build -q "$work/release.toml" -o "$work/INSTALL.EXE" 2>"$work/err"; then
    image=$("$build/qempack" list --json "$work/INSTALL.EXE" |
      sed -n 's/.*"image_length": \([0-9]*\).*/\1/p')
    limit=23232
    echo "dos image: $image bytes unpadded, against $limit ($(( limit - image )) to spare)"
    dos_json="{\"unpadded_bytes\": $image, \"limit_bytes\": $limit, \"ratio_to_limit\": $(
      awk "BEGIN { printf \"%.4f\", $image / $limit }")}"
  else
    echo "dos image: not measured: $(head -n 3 "$work/err")" >&2
  fi
else
  echo "dos image: not measured (the dos target is not built in $build)"
fi
# A script of the dos target's own, when there is one, tells its figures too.
for script in "$here"/dos*.sh; do
  [ -x "$script" ] && "$script" "$build" || true
done

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
{
  printf '{\n  "commit": "%s",\n  "date": "%s",\n' "$commit" "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  printf '  "dos_image": %s,\n' "$dos_json"
  printf '  "installer": '
  sed '2,$s/^/  /' "$out/installer.json"
  printf '}\n'
} > "$out/results.json"
echo "results: $out/results.json"
