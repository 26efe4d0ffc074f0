// Files the layer makes keep runs of zeros as holes, as a copy made with
// `cp --sparse=always` does: a sparse file of the release, and the archive
// copy that holds it, take the disk room of their data alone. Only where a
// file holds nothing yet (behind all that was ever written to it) is a
// block left unwritten: it reads as the zeros it would have held.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Writes `count` bytes at `offset` of `fd`, each whole block of the file
// (4 KiB, by its offset) of zeros alone at or behind `fresh` left as a hole;
// `fresh` -1 writes every byte. Bytes that end in a hole lengthen the file
// to their end. Returns 0, the errno of the call that failed, or
// kWroteNothing for a write the kernel took no byte of.
constexpr int kWroteNothing = -1;
int WriteWithHoles(int fd, const uint8_t* bytes, size_t count, off_t offset, off_t fresh);

// Copies `count` bytes of `from` at `*in` to `to` at `*out` in the kernel
// (copy_file_range), passing over the holes of `from` where `to` is fresh
// there, and moves both on by what it copied or passed. Returns the bytes
// done; on a failure of the copy, fewer, with `error` set (else 0).
size_t CopyWithHoles(int from, off_t* in, int to, off_t* out, size_t count, off_t fresh,
                     int& error);
