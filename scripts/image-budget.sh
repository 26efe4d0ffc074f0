#!/usr/bin/env bash
# Holds a built installer's program image to its budget: the image (code,
# data, the zstd decoder and the package block, as `qempack list` counts
# it) must be at most BUDGET bytes. On success it touches STAMP, so that
# the build runs it again only when the installer changes; an image over
# its budget fails the build with both figures.
#
#   scripts/image-budget.sh QEMPACK INSTALLER BUDGET [STAMP]
set -euo pipefail
qempack=$1
installer=$2
budget=$3
stamp=${4:-}
listing=$("$qempack" list --json "$installer")
image=$(sed -n 's/^ *"image_length": \([0-9][0-9]*\),$/\1/p' <<<"$listing")
if [[ -z $image ]]; then
  echo "$installer: qempack list gave no image length" >&2
  exit 1
fi
target=$(sed -n 's/^ *"target": "\([a-z]*\)",$/\1/p' <<<"$listing")
if ((image > budget)); then
  printf '%s: the %s program image is %d bytes, %d over its budget of %d\n' \
    "$installer" "$target" "$image" $((image - budget)) "$budget" >&2
  exit 1
fi
printf '%s: the %s program image is %d bytes, %d under its budget of %d\n' \
  "$installer" "$target" "$image" $((budget - image)) "$budget"
if [[ -n $stamp ]]; then
  touch "$stamp"
fi
