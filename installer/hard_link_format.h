// Byte layout of the record that makes entries second names of files
// before them (tag "HARD", in the package block's record list): the file's
// bytes are stored once, under its first name, and each second name is
// made as another name of that very file once the first is in place.
//
// One form byte, then the number of first names (uint16) and each first
// name's entry number (uint16, ascending), then rows to the record's end,
// one per second name, in ascending entry order: the second name's entry
// number (uint16) and the index of its first name in the list before
// (uint16). Entry numbers count from 1, as the table does. A first name
// is a file entry that is no second name; a second name is a file entry of
// size 0, behind its first name. Numbering the first names lets the
// installer keep what it made under each in a table of fixed size.
#pragma once

#include <stdint.h>

namespace hard_link_format {

constexpr char kTag[5] = "HARD";
constexpr uint8_t kForm = 1;

constexpr uint32_t kFormAt = 0;
constexpr uint32_t kFirstCountAt = 1;
constexpr uint32_t kFirstsAt = 3;
constexpr uint32_t kFirstBytes = 2;
constexpr uint32_t kRowBytes = 4;
constexpr uint32_t kRowSecondAt = 0;
constexpr uint32_t kRowFirstAt = 2;

// The most first names a release keeps; a tree with more files of other
// names stores the rest of them as copies.
constexpr uint16_t kMostFirstNames = 4096;

constexpr uint32_t RowsAt(uint32_t firstCount) {
    return kFirstsAt + firstCount * kFirstBytes;
}

}  // namespace hard_link_format
