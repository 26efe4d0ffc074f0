#include "platform/shown_name.h"

#include "platform/terminal/cp437.h"

void AppendShownName(ShortString& text, const ShortString& name) {
    uint16_t i = 0;
    while (i < name.length) {
        uint32_t codePoint = '?';
        size_t length = DecodeUtf8(name.text + i, name.length - i, &codePoint);
        int c = '?';
        if (length == kUtf8Incomplete || length == kUtf8Invalid) {
            length = 1;
        } else {
            c = Cp437FromChar(codePoint);
            if (c < 0x20 || c == 0x7F) c = '?';
        }
        AppendChar(text, static_cast<uint8_t>(c));
        i = static_cast<uint16_t>(i + length);
    }
}
