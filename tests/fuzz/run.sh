#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#
#   run.sh build             configure and build them (incrementally)
#   run.sh short [TARGET...] each for a few seconds: what `make test` runs
#   run.sh long  [TARGET...] each for QEM_FUZZ_SECONDS (default 600): `make fuzz`
#   run.sh test  TARGET...   as short, without building: one ctest per target,
#                            after the ctest that builds them
#
# The build goes to QEM_FUZZ_BUILD (default build/fuzz). Each target starts
# from its seeds in tests/fuzz/seeds/ and the inputs it found before, kept in
# the build's corpus/ folder; an input that breaks a target is saved in the
# build's crashes/ folder. Copy it into tests/fuzz/regressions/TARGET/ once
# the fault is mended: the replay tests then run it in every build.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${QEM_FUZZ_BUILD:-$root/build/fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)
targets_all=(key_decoder dos_paths manifest ansi_art installer_reader)

compiler=${QEM_FUZZ_CXX:-}
if [ -z "$compiler" ]; then
  for candidate in clang++-14 clang++; do
    if command -v "$candidate" >/dev/null; then compiler=$candidate; break; fi
  done
fi
if [ -z "$compiler" ]; then
  echo "run.sh: clang++ (Debian's clang-14 and libclang-rt-14-dev) is needed" >&2
  exit 1
fi

build_targets() {
  local log="$build/build.log"
  if ! { cmake -S "$here/engine" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" \
           -DCMAKE_BUILD_TYPE= >"$log" 2>&1 &&
         cmake --build "$build" -j "${QEM_FUZZ_JOBS:-2}" >>"$log" 2>&1; }; then
    tail -n 60 "$log" >&2
    echo "run.sh: building the fuzz targets failed (log: $log)" >&2
    exit 1
  fi
}

# One target for `seconds`; its output goes to a log, shown when it fails.
run_target() {
  local target=$1 seconds=$2
  local exe="$build/fuzz_$target"
  local corpus="$build/corpus/$target" crashes="$build/crashes/$target"
  local log="$build/logs/$target.log"
  mkdir -p "$corpus" "$crashes" "$build/logs"
  [ -x "$exe" ] || { echo "run.sh: no fuzz target '$target'" >&2; return 1; }
  # Paths are absolute: a target may change its current directory.
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$crashes/" "$corpus" "$here/seeds/$target" >"$log" 2>&1; then
    echo "$target: $(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$log" |
      grep -Eo '[0-9]+$') runs in ${seconds}s, no fault"
  else
    tail -n 40 "$log" >&2
    echo "$target: FAULT; the input is in $crashes/ (log: $log)" >&2
    return 1
  fi
}

mode=${1:-short}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${targets_all[@]}")

case "$mode" in
  build) build_targets ;;
  short|long|test)
    [ "$mode" = test ] || build_targets
    seconds=${QEM_FUZZ_SECONDS:-600}
    [ "$mode" = long ] || seconds=${QEM_FUZZ_SHORT_SECONDS:-10}
    failed=0
    for target in "${targets[@]}"; do run_target "$target" "$seconds" || failed=1; done
    exit $failed
    ;;
  *)
    echo "usage: run.sh build | short [TARGET...] | long [TARGET...] | test TARGET..." >&2
    exit 2
    ;;
esac
