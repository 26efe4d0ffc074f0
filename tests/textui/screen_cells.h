// Reading the console's text buffer back in tests: cells by column and row,
// 1-based as the installer places them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"

inline uint8_t CellChar(int column, int row) {
    return ReadTextBuffer(static_cast<uint16_t>(((row - 1) * 80 + column - 1) * 2));
}

inline uint8_t CellAttr(int column, int row) {
    return ReadTextBuffer(static_cast<uint16_t>(((row - 1) * 80 + column - 1) * 2 + 1));
}

// `count` characters of a row from `column` on, as bytes.
inline std::string RowText(int column, int row, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>(CellChar(column + i, row));
    return text;
}

// Attributes of `count` cells from `column` on, one byte each.
inline std::string RowAttrs(int column, int row, int count) {
    std::string attrs;
    for (int i = 0; i < count; ++i) attrs += static_cast<char>(CellAttr(column + i, row));
    return attrs;
}

inline uint8_t Attr(int foreground, int background) {
    return static_cast<uint8_t>((foreground >= 16 ? 0x80 | (foreground & 15) : foreground) |
                                (background << 4));
}
