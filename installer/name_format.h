// Byte layout of the record that gives each package entry its name as the
// release's own file system had it (tag "NAME", in the package block's
// record list), for the targets whose names are more than the table holds:
// the host keeps a name's bytes as Linux gave them (UTF-8, case apart, up
// to 255 bytes, at any depth) and windows takes them as Unicode. The table
// keeps a CP437 name for every entry all the same, so that a reader of the
// table alone still finds a plain name there; an installer that reads this
// record names every entry by it alone.
//
// One form byte, then one row per entry, in table order: a uint16 length
// and that many bytes. A directory's row is its whole path below the
// destination, its parts separated by '\' (which no name of a release
// holds), a file's or a link's its one name in the directory of the last
// directory entry before it. A row of length 0 says that the table's name
// is the entry's name byte for byte. Rows only ever grow with the entries,
// each in the table's order, so that the record packs beside the table
// the way the table itself does.
//
// A part is 1 to 255 bytes, not "." or "..", and holds no '/', no '\', no
// NUL and no other control code (which a terminal would act on). A record
// of a form this layout does not know, or whose rows do not fill its body
// for the table's entries exactly, is damage.
#pragma once

#include <stdint.h>

namespace name_format {

constexpr char kTag[5] = "NAME";

constexpr uint8_t kFormBytes = 1;
constexpr uint32_t kFormAt = 0;
constexpr uint32_t kRowsAt = 1;
constexpr uint32_t kRowLengthBytes = 2;
constexpr uint16_t kMostPartBytes = 255;
constexpr uint8_t kSeparator = '\\';

}  // namespace name_format
