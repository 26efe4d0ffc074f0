#!/usr/bin/env bash
# skips.summary PROGRAM SUMMARY: the skip summary names each skipped test under
# its reason, and fails a CI run only for skips that want the machine.
set -uo pipefail
program=$1
summary=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; echo "--- summary said:"; cat "$scratch/out"; exit 1; }

QEM_SKIP_LOG=$scratch/skips.log "$program" >/dev/null || fail "the skipping program failed"

CI= "$summary" "default=$scratch/skips.log" >"$scratch/out" 2>&1 || fail "exit $? without CI"
grep -qx 'skipped in the default run: cannot make a mount namespace (2): Skipping.WantsMountNamespaces Skipping.WantsMountNamespacesToo' "$scratch/out" ||
  fail "the mount namespace reason does not name both tests"
grep -qx 'skipped in the default run: optional: replaying one seed (1): Skipping.ByChoice' "$scratch/out" ||
  fail "the optional skip is not named"
grep -qx 'skipped: 3 test(s), 2 of them for want of this machine' "$scratch/out" ||
  fail "no count line"
grep -q 'Skipping.Runs' "$scratch/out" && fail "a test that ran is named"

CI=true "$summary" "default=$scratch/skips.log" >"$scratch/out" 2>&1 && fail "CI=true passed"
grep -q 'must run on CI.*default:Skipping.WantsMountNamespaces default:Skipping.WantsMountNamespacesToo$' \
  "$scratch/out" || fail "CI=true does not name the tests"

grep -v WantsMount "$scratch/skips.log" >"$scratch/optional.log"
CI=true "$summary" "default=$scratch/optional.log" >"$scratch/out" 2>&1 ||
  fail "CI=true failed on an optional skip"

: >"$scratch/empty.log"
CI=true "$summary" "default=$scratch/empty.log" "asan=$scratch/missing.log" >"$scratch/out" 2>&1 ||
  fail "CI=true failed with nothing skipped"
grep -qx 'skipped: none' "$scratch/out" || fail "no 'none' line"
echo "skip summary: all cases pass"
