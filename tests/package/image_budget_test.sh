#!/usr/bin/env bash
# An installer held to a budget a byte under its image fails the check,
# naming the image's length and by how much it is over; held to its own
# length it passes.
#
#   image_budget_test.sh QEMPACK INSTALLER CHECK
set -euo pipefail
qempack=$1
installer=$2
check=$3
image=$("$qempack" list --json "$installer" | sed -n 's/^ *"image_length": \([0-9]*\),$/\1/p')
[[ -n $image ]] || { echo "no image length for $installer"; exit 1; }
budget=$((image - 1))
if said=$("$check" "$qempack" "$installer" "$budget" 2>&1); then
  echo "held to $budget bytes, the check passed: $said"
  exit 1
fi
expected="program image is $image bytes, 1 over its budget of $budget"
[[ $said == *"$expected"* ]] || { echo "expected \"$expected\", the check said: $said"; exit 1; }
"$check" "$qempack" "$installer" "$image"
