#!/usr/bin/env bash
# The dos installer's program image against the 23232 bytes it is padded to:
# relinks the sample's INSTALL.EXE without padding, from the dos target
# folder and the package block taken out of the built file, and prints the
# figures.
#
#   bench/dos_image_size.sh BUILD [JSON]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
json=${2:-}
installer=$build/sample/INSTALL.EXE
target=$build/lib/qempack/dos
[[ -f $installer && -f $target/libqeminst_dos.a ]] || {
  echo "build the dos sample first ($installer)" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package block: "QEMPKG" 1Ah and its format, a 4138-byte header, then
# 93 bytes for each entry (the count is a 16-bit number at offset 12); a
# format 2 block goes on with records (a 4-byte tag, a 32-bit length, the
# body) up to a tag of four zero bytes with length 0.
/usr/bin/python3 - "$installer" "$work/package.bin" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
at = data.find(b'QEMPKG\x1a')
if at < 0 or data[at + 7] not in (1, 2):
    sys.exit('no package block in ' + sys.argv[1])
count = data[at + 12] | data[at + 13] << 8
end = at + 4138 + count * 93
if data[at + 7] == 2:
    while True:
        tag, length = data[end:end + 4], int.from_bytes(data[end + 4:end + 8], 'little')
        end += 8 + length
        if tag == b'\0\0\0\0':
            break
open(sys.argv[2], 'wb').write(data[at:end])
PY
(cd "$work" && objcopy -I binary -O elf32-i386 -B i386 \
  --rename-section .data=.qem_package,alloc,load,readonly,data,contents \
  --redefine-sym _binary_package_bin_start=qem_package_data package.bin package.o)
ld -m elf_i386 --gc-sections -z noexecstack --no-warn-rwx-segments -T "$target/mz.ld" \
  --defsym=qem_image_min=0 -Map="$work/image.map" -o "$work/image.elf" \
  "$work/package.o" "$target/decode-none.o" "$target/libqeminst_dos.a"
objcopy -O binary "$work/image.elf" "$work/image.bin"

image=$(stat -c %s "$work/image.bin")
block=$(stat -c %s "$work/package.bin")
limit=23232
# Code and data of the program itself: the image less its 32-byte header
# and the package block.
program=$((image - 32 - block))
# What DOS gives the running installer beyond its image: BSS and stack.
extra=$(od -An -tu2 -j10 -N2 "$installer" | tr -d ' ')
memory=$((256 + limit - 32 + extra * 16))
printf 'dos image: %d bytes unpadded of %d (%d to spare)\n' "$image" "$limit" $((limit - image))
printf '  package block %d, code and data %d, header 32\n' "$block" "$program"
printf '  memory while running: %d bytes (PSP, image, BSS and stack)\n' "$memory"
if [[ -n $json ]]; then
  printf '{"image_bytes": %d, "image_limit": %d, "spare_bytes": %d, "package_block_bytes": %d, "program_bytes": %d, "memory_bytes": %d}\n' \
    "$image" "$limit" $((limit - image)) "$block" "$program" "$memory" > "$json"
fi
