#!/usr/bin/env bash
# Runs every benchmark of a build tree and gathers their figures into
# BUILD/bench/results.json, one member per benchmark.
#
#   bench/run-all.sh [BUILD]        (BUILD defaults to build)
#
# A benchmark is an executable in BUILD/bench taking --json FILE, or a
# script bench/NAME.sh taking BUILD and the JSON file to write.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
out=$build/bench
mkdir -p "$out"

names=()
for program in "$out"/*; do
  [[ -f $program && -x $program ]] || continue
  name=$(basename "$program")
  echo "== $name"
  "$program" --json "$out/$name.json"
  names+=("$name")
done
for script in "$here"/*.sh; do
  name=$(basename "$script" .sh)
  [[ $name == run-all ]] && continue
  echo "== $name"
  "$script" "$build" "$out/$name.json"
  names+=("$name")
done

{
  printf '{'
  separator=
  for name in "${names[@]}"; do
    printf '%s\n  "%s": %s' "$separator" "$name" "$(cat "$out/$name.json")"
    separator=,
  done
  printf '\n}\n'
} > "$out/results.json"
echo "figures in $out/results.json"
