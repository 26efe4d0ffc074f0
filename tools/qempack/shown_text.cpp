#include "tools/qempack/shown_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "platform/terminal/cp437.h"

namespace qempack {

std::string ShownText(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = DecodeUtf8(bytes + at, text.size() - at, &codePoint);
        // These two results are markers, not lengths, so they are tested before `at` moves by
        // `length`. Only one byte is skipped: 9Bh followed by 'A' gives \x9B and then A.
        if (length == kUtf8Incomplete || length == kUtf8Invalid) {
            shown += fmt::format("\\x{:02X}", bytes[at]);
            ++at;
            continue;
        }
        if (codePoint < 0x20 || codePoint == 0x7F) {
            shown += fmt::format("\\x{:02X}", codePoint);
        } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
            shown += fmt::format("\\u{:04X}", codePoint);
        } else {
            shown.append(text.substr(at, length));
        }
        at += length;
    }
    return shown;
}

bool IsUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = DecodeUtf8(bytes + at, text.size() - at, &codePoint);
        if (length == kUtf8Incomplete || length == kUtf8Invalid) return false;
        at += length;
    }
    return true;
}

std::string ShownLines(std::string_view text) {
    std::string shown;
    for (size_t start = 0; start < text.size();) {
        // Without a further '\n', find gives npos and min makes it the text's end.
        const size_t end = std::min(text.find('\n', start), text.size());
        shown += ShownText(text.substr(start, end - start));
        if (end < text.size()) shown += '\n';
        start = end + 1;
    }
    return shown;
}

}  // namespace qempack
