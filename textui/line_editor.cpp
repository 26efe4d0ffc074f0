#include "textui/line_editor.h"

#include "platform/console.h"
#include "textui/screen_helpers.h"

namespace {

constexpr uint8_t kKeyBackspace = 8;
constexpr uint8_t kKeyExtended = 0;
constexpr uint8_t kScanHome = 71;
constexpr uint8_t kScanLeft = 75;
constexpr uint8_t kScanRight = 77;
constexpr uint8_t kScanEnd = 79;
constexpr uint8_t kScanInsert = 82;
constexpr uint8_t kScanDelete = 83;

// The field of the running call. Positions are 1-based indexes into the
// text, 1..length + 1, kept wider than a byte: a text of 255 characters puts
// the position at 256.
uint8_t fieldColumn;
uint8_t fieldRow;
uint8_t echoKind;

// A text longer than the field (an expanded path handed back) is shown up
// to the screen's right edge and no further: writing on would wrap onto the
// rows below and over the picture. The cursor of a position beyond the edge
// waits on the last column.
bool OnScreen(uint16_t offset) {
    return fieldColumn + offset <= kScreenColumns;
}

void CursorToCell(uint16_t offset) {
    MoveCursor(OnScreen(offset) ? static_cast<uint8_t>(fieldColumn + offset) : kScreenColumns,
               fieldRow);
}

// Writes the text from `position` to its end at the cursor, which stands on
// the cell of `position`.
void EchoFrom(const ShortString& text, uint16_t position) {
    for (uint16_t i = position; i <= text.length && OnScreen(i - 1); ++i) {
        WriteChar(echoKind == kEchoPlain ? text.text[i - 1] : kLampGlyph);
    }
}

void RemoveAt(ShortString& text, uint16_t position) {
    for (uint16_t i = position; i < text.length; ++i) text.text[i - 1] = text.text[i];
    --text.length;
}

// After a character went at `position`: the rest of the text moved or
// changed, and the cell behind a shortened text must show the fill again.
void RedrawAfterRemoval(const ShortString& text, uint16_t position, uint8_t fillColour,
                        uint8_t textColour, uint8_t fillChar) {
    CursorToCell(static_cast<uint16_t>(position - 1));
    EchoFrom(text, position);
    if (OnScreen(text.length)) {
        CursorToCell(text.length);
        SetForeground(fillColour);
        WriteChar(fillChar);
        SetForeground(textColour);
    }
}

}  // namespace

void AddKey(KeySet& set, uint8_t code) {
    set.bits[code >> 3] = static_cast<uint8_t>(set.bits[code >> 3] | (1u << (code & 7)));
}

bool HasKey(const KeySet& set, uint8_t code) {
    return (set.bits[code >> 3] >> (code & 7)) & 1;
}

uint8_t EditLine(uint8_t column, uint8_t row, uint8_t width, uint8_t fillColour, uint8_t textColour,
                 uint8_t background, uint8_t fillChar, const KeySet& terminators, uint8_t echoMode,
                 ShortString& text) {
    fieldColumn = column;
    fieldRow = row;
    echoKind = echoMode;
    bool insert = true;
    uint16_t position = static_cast<uint16_t>(text.length + 1);

    SetCursorShape(kCursorUnderline);
    SetBackground(background);
    SetForeground(fillColour);
    MoveCursor(column, row);
    for (uint8_t i = 0; i < width; ++i) WriteChar(fillChar);
    SetForeground(textColour);
    MoveCursor(column, row);
    EchoFrom(text, 1);

    for (;;) {
        CursorToCell(static_cast<uint16_t>(position - 1));
        while (!KeyAvailable()) {
        }
        uint8_t code = GetKey();

        if (code == kKeyExtended) {
            code = GetKey();
            if (HasKey(terminators, code)) return code;
            switch (code) {
                case kScanHome:
                    position = 1;
                    break;
                case kScanLeft:
                    if (position > 1) --position;
                    break;
                case kScanRight:
                    if (position <= text.length) ++position;
                    break;
                case kScanEnd:
                    position = static_cast<uint16_t>(text.length + 1);
                    break;
                case kScanInsert:
                    insert = !insert;
                    SetCursorShape(insert ? kCursorUnderline : kCursorBlock);
                    break;
                case kScanDelete:
                    if (position <= text.length) {
                        RemoveAt(text, position);
                        RedrawAfterRemoval(text, position, fillColour, textColour, fillChar);
                    }
                    break;
                default:
                    break;
            }
        } else if (code == kKeyBackspace) {
            if (position > 1) {
                --position;
                RemoveAt(text, position);
                RedrawAfterRemoval(text, position, fillColour, textColour, fillChar);
            }
        } else if (code >= 32) {
            if (insert) {
                if (text.length + 1 > width) continue;
                for (uint16_t i = text.length; i >= position; --i) text.text[i] = text.text[i - 1];
                text.text[position - 1] = code;
                ++text.length;
            } else {
                if (position > width) continue;
                text.text[position - 1] = code;
                if (position > text.length) text.length = static_cast<uint8_t>(position);
            }
            CursorToCell(static_cast<uint16_t>(position - 1));
            EchoFrom(text, position);
            ++position;
        } else if (HasKey(terminators, code)) {
            return code;
        }
    }
}
