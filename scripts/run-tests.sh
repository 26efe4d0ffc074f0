#!/usr/bin/env bash
# Runs every test twice, the normal build and the ASan+UBSan one, and ends
# with the count of what was skipped and why (scripts/skip-summary.sh), even
# when a test failed. Both builds must already be configured and built.
#
#   run-tests.sh [PRESET ...]     (default: default asan)
set -uo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
((${#presets[@]})) || presets=(default asan)
failed=()
logs=()
for preset in "${presets[@]}"; do
  dir=build
  [ "$preset" = default ] || dir=build-$preset
  log=$PWD/$dir/skipped-tests.log
  rm -f "$log"
  QEM_SKIP_LOG=$log ctest --preset "$preset" || failed+=("$preset")
  logs+=("$preset=$log")
done

./scripts/skip-summary.sh "${logs[@]}" || failed+=("skips")
if ((${#failed[@]})); then
  echo "tests failed: ${failed[*]}" >&2
  exit 1
fi
