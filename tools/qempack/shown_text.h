// Text from outside qempack (manifest strings, file names, host paths, what a
// tool said) on its way to a terminal: every code that could act on the
// terminal is shown as an escape instead, so that a name cannot move the
// cursor, retitle the window or start a control sequence.
#pragma once

#include <string>
#include <string_view>

namespace qempack {

// `text` read as UTF-8 with C0 codes (newline and tab too), DEL and raw ESC
// shown as \xNN, the C1 codes U+0080..U+009F as \uNNNN, and each byte that is
// not part of well-formed UTF-8 as \xNN (a lone 9Bh is a control sequence
// introducer to an 8-bit terminal). Escaped text comes through unchanged.
std::string ShownText(std::string_view text);
// Whether `text` is well-formed UTF-8 throughout.
bool IsUtf8(std::string_view text);
// The same for a text of several lines, each ended by '\n', which stays.
std::string ShownLines(std::string_view text);

}  // namespace qempack
