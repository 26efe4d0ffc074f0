#!/usr/bin/env bash
# Sums up the tests a run skipped, by reason, from skip logs written by the
# test programs (tests/harness/skip_log.h): one "name<TAB>reason" line each.
#
#   skip-summary.sh LABEL=LOG [LABEL=LOG ...]
#
# Ends with one line counting the skips. Under CI=true a skip for want of the
# machine fails (exit 1) and is named, since CI's machine is meant to run
# everything; a skip marked "optional: " never fails.
set -euo pipefail

total=0
wanting=()
for arg in "$@"; do
  label=${arg%%=*}
  log=${arg#*=}
  [ -s "$log" ] || continue
  while IFS=$'\t' read -r count reason; do
    names=$(awk -F'\t' -v r="$reason" '$2 == r { print $1 }' "$log" | sort -u | paste -sd' ')
    echo "skipped in the $label run: $reason ($count): $names"
  done < <(cut -f2 "$log" | sort | uniq -c | sed -E 's/^ *([0-9]+) /\1\t/')
  total=$((total + $(wc -l <"$log")))
  while IFS=$'\t' read -r name reason; do
    case "$reason" in optional:*) ;; *) wanting+=("$label:$name") ;; esac
  done <"$log"
done

if ((total == 0)); then
  echo "skipped: none"
else
  echo "skipped: $total test(s), ${#wanting[@]} of them for want of this machine"
fi
if [ "${CI:-}" = "true" ] && ((${#wanting[@]})); then
  echo "CI: these tests must run on CI's machine but were skipped: ${wanting[*]}" >&2
  exit 1
fi
