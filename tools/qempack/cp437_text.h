// Texts of an installer are CP437 bytes; manifests, messages and host file
// names are UTF-8. Two readings of a byte exist (see platform/terminal/cp437.h):
// names are texts, converted as the installer's host build converts them
// for the file system, while the texts the installer only shows (releaser,
// date, time) are glyphs, so "☺" in a manifest is the face the screen draws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qempack {

// Nothing when the UTF-8 is broken or a character has no CP437 form.
std::optional<std::string> NameFromUtf8(std::string_view utf8);
std::optional<std::string> GlyphsFromUtf8(std::string_view utf8);

std::string NameToUtf8(std::string_view cp437);
std::string GlyphsToUtf8(std::string_view cp437);

// A folder's name (UTF-8) as a release's title, in CP437: cut to `capacity`
// glyphs, a character CP437 lacks shown as '?', "release" for no name.
std::string TitleGlyphsOf(std::string_view folderName, size_t capacity);

// For people: a name in UTF-8 with control codes shown as \xNN, so that a
// name read from a damaged installer cannot act on the terminal.
std::string ShownName(std::string_view cp437);
// The same between double quotes, for messages.
std::string Quoted(std::string_view cp437);
// A host path for people, shown as ShownText shows a text: a file name on
// disk may hold any byte but '/' and NUL.
std::string ShownPath(std::string_view utf8);

}  // namespace qempack
