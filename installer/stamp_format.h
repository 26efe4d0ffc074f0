// Byte layout of the record that gives each package entry its mode and
// modification time (tag "MODE", in the package block's record list). One
// form byte, then one row per entry, in table order: a flags byte and the
// time. Each target gets the time in the form its installer hands to the
// file system as it is, so that the dos installer converts nothing and
// keeps five bytes an entry:
//
// - host: seconds since 1970-01-01 00:00 UTC, int64, so that times before
//   1970 and after 2038 stay what they are;
// - dos: the DOS time word, then the date word, in the builder's local time
//   (as DOS keeps them), two-second steps, 1980-01-01 to 2107-12-31; a
//   time outside those years becomes the nearest end of them.
//
// - host, with modes: seconds as above, behind the entry's permission bits
//   (a uint16: rwx for owner, group and others, and kModeKept), so that a
//   file gets the bits its source had and not only whether it runs. Its
//   directories and links have rows of their own too: a directory gets its
//   mode and time once everything in it is in place.
//
// In the first two forms a directory's row is all zero and is not read; in
// every form a row without kModeKept (a directory written by hand, with no
// source) keeps what the installer makes. A record whose length
// does not fit its form and the table is not used, and a block without one
// installs its files as it always did.
#pragma once

#include <stdint.h>

namespace stamp_format {

constexpr char kTag[5] = "MODE";

constexpr uint8_t kFormSeconds = 1;
constexpr uint8_t kFormDosWords = 2;
constexpr uint8_t kFormModes = 3;

constexpr uint32_t kFormAt = 0;
constexpr uint32_t kRowsAt = 1;

constexpr uint8_t kFlagExecutable = 0x01;

constexpr uint32_t kFlagsAt = 0;  // in a row of the first two forms
constexpr uint32_t kTimeAt = 1;   // in a row of the first two forms

// A row of kFormModes: the mode word, then the seconds.
constexpr uint32_t kModeAt = 0;
constexpr uint32_t kModeTimeAt = 2;
constexpr uint16_t kModeKept = 0x8000;
constexpr uint16_t kModeBits = 0777;  // never setuid, setgid or sticky

// The bytes of one row, 0 for a form this layout does not know.
constexpr uint32_t RowBytes(uint8_t form) {
    return form == kFormSeconds ? 9 : form == kFormDosWords ? 5 : form == kFormModes ? 10 : 0;
}

constexpr uint32_t BodyBytes(uint8_t form, uint32_t entryCount) {
    return kRowsAt + entryCount * RowBytes(form);
}

}  // namespace stamp_format
