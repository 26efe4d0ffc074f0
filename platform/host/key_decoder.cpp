#include "platform/host/key_decoder.h"

#include "platform/host/terminal_string.h"
#include "platform/terminal/cp437.h"

namespace {

constexpr uint8_t kEsc = 0x1B;

// BIOS scan codes of the extended keys.
enum Scan : uint8_t {
    kCtrlAt = 3,  // Ctrl-@ (a NUL byte) is an extended key on a PC
    kShiftTab = 15,
    kF1 = 59,
    kF2 = 60,
    kF3 = 61,
    kF4 = 62,
    kF5 = 63,
    kF6 = 64,
    kF7 = 65,
    kF8 = 66,
    kF9 = 67,
    kF10 = 68,
    kHome = 71,
    kUp = 72,
    kPageUp = 73,
    kLeft = 75,
    kRight = 77,
    kEnd = 79,
    kDown = 80,
    kPageDown = 81,
    kInsert = 82,
    kDelete = 83,
    kF11 = 133,
    kF12 = 134,
};

struct NumberKey {
    uint8_t number;
    uint8_t scan;
};

// ESC [ n ~ : VT220 editing keys and function keys as xterm, VTE, the Linux
// console, rxvt, screen and tmux send them. xterm and VTE add ";m" for a
// modifier (ESC [ 3 ; 5 ~ is Ctrl-Del); rxvt ends the same numbers with $, ^
// or @ instead of ~ for Shift, Ctrl and both. Modifiers are ignored.
constexpr NumberKey kTildeKeys[] = {
    {1, kHome},      // Linux console, screen, tmux
    {2, kInsert},    //
    {3, kDelete},    //
    {4, kEnd},       // Linux console, screen, tmux
    {5, kPageUp},    //
    {6, kPageDown},  //
    {7, kHome},      // rxvt
    {8, kEnd},       // rxvt
    {11, kF1},       // rxvt, old xterm
    {12, kF2},       // rxvt, old xterm
    {13, kF3},       // rxvt, old xterm
    {14, kF4},       // rxvt, old xterm
    {15, kF5},       //
    {17, kF6},       //
    {18, kF7},       //
    {19, kF8},       //
    {20, kF9},       //
    {21, kF10},      //
    {23, kF11},      //
    {24, kF12},      //
};

struct LetterKey {
    uint8_t final;
    uint8_t scan;
};

// ESC [ letter : xterm and VTE in normal cursor mode, tmux and screen; with
// a modifier xterm sends ESC [ 1 ; m letter, also for F1..F4. rxvt sends the
// lower-case arrows with Shift.
constexpr LetterKey kCsiLetters[] = {
    {'A', kUp}, {'B', kDown}, {'C', kRight}, {'D', kLeft}, {'H', kHome},     {'F', kEnd},
    {'P', kF1}, {'Q', kF2},   {'R', kF3},    {'S', kF4},   {'Z', kShiftTab},  //
    {'a', kUp}, {'b', kDown}, {'c', kRight}, {'d', kLeft},
};

// ESC O letter : application cursor mode (xterm, VTE, tmux), F1..F4 of
// xterm, VTE and tmux, rxvt's Ctrl-arrows in lower case. Old xterms put a
// modifier digit between (ESC O 5 A).
constexpr LetterKey kSs3Letters[] = {
    {'A', kUp},  {'B', kDown}, {'C', kRight}, {'D', kLeft}, {'H', kHome},
    {'F', kEnd}, {'P', kF1},   {'Q', kF2},    {'R', kF3},   {'S', kF4},  //
    {'a', kUp},  {'b', kDown}, {'c', kRight}, {'d', kLeft},
};

struct KeypadKey {
    uint8_t final;
    uint8_t character;
};

// ESC O letter from the numeric keypad in application keypad mode, which a
// terminal may have been left in: the keys give their plain characters.
constexpr KeypadKey kSs3Keypad[] = {
    {'M', '\r'}, {'X', '='}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'},
    {'n', '.'},  {'o', '/'}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'},
    {'t', '4'},  {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
};

// ESC [ [ letter : F1..F5 of the Linux console.
constexpr uint8_t kLinuxFunctionKeys[] = {kF1, kF2, kF3, kF4, kF5};

constexpr uint16_t Extended(uint8_t scan) {
    return static_cast<uint16_t>(scan << 8);
}

void Emit(uint16_t* keys, uint8_t& count, uint16_t key) {
    keys[count++] = key;
}

void Drop(KeyDecoder& d) {
    d.heldLength = 0;
    d.skip = kSkipNothing;
}

void Hold(KeyDecoder& d, uint8_t byte) {
    if (d.heldLength == kHeldBytesMax) {
        // Too long for any key we know: drop it up to its final byte.
        d.heldLength = 0;
        d.skip = kSkipSequence;
        return;
    }
    d.held[d.heldLength++] = byte;
}

// The second byte of "ESC x" that opens a string only a terminal sends:
// OSC (colours, titles), DCS (status reports), SOS, PM and APC. No key sends
// one followed by more bytes at once; Alt with the same key sends it alone.
bool OpensString(uint8_t byte) {
    return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

// A byte with nothing held.
void StartFresh(KeyDecoder& d, uint8_t byte, uint16_t* keys, uint8_t& count) {
    switch (byte) {
        case kEsc:
            Hold(d, byte);
            return;
        case 0x7F:  // Backspace on most terminals
        case 0x08:  // Backspace on some, and Ctrl-H
            Emit(keys, count, 8);
            return;
        case '\r':
        case '\n':
            Emit(keys, count, 13);
            return;
        case 0x00:
            Emit(keys, count, Extended(kCtrlAt));
            return;
        default:
            break;
    }
    if (byte < 0x80) {
        Emit(keys, count, byte);
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        Hold(d, byte);  // the lead of a UTF-8 character
    }
    // Other bytes above 7Fh cannot start a character: dropped.
}

// Parses the decimal parameters of a held sequence from `from` on. Returns
// the count, or -1 when they are not plain numbers below 256.
int ReadParameters(const KeyDecoder& d, uint8_t from, uint8_t* values, int room) {
    int count = 0;
    int value = -1;
    bool inSub = false;  // xterm's ":" sub-parameters carry nothing we use
    for (uint8_t i = from; i < d.heldLength; ++i) {
        uint8_t c = d.held[i];
        if (c >= '0' && c <= '9') {
            if (inSub) continue;
            value = (value < 0 ? 0 : value * 10) + (c - '0');
            if (value > 255) return -1;
        } else if (c == ';') {
            if (count == room) return -1;
            values[count++] = static_cast<uint8_t>(value < 0 ? 0 : value);
            value = -1;
            inSub = false;
        } else if (c == ':') {
            inSub = true;
        } else {
            return -1;
        }
    }
    if (value >= 0 || count > 0) {
        if (count == room) return -1;
        values[count++] = static_cast<uint8_t>(value < 0 ? 0 : value);
    }
    return count;
}

// ESC [ ... final, complete. Unknown ones give nothing.
void FinishCsi(KeyDecoder& d, uint8_t final, uint16_t* keys, uint8_t& count) {
    uint8_t params[4];
    int n = ReadParameters(d, 2, params, 4);
    Drop(d);
    if (n < 0) return;  // private markers (<, =, >, ?): replies and mouse reports
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        if (n < 1 || n > 2) return;
        for (const NumberKey& k : kTildeKeys) {
            if (k.number == params[0]) {
                Emit(keys, count, Extended(k.scan));
                return;
            }
        }
        return;
    }
    // A letter: bare, or "1;m" with a modifier. Two numbers with another
    // first one are a cursor position report, not F3.
    if (n > 2 || (n >= 1 && params[0] > 1)) return;
    // "1;m R" is also the report of a cursor in row 1, which may come late.
    // A terminal's modifier is 1 plus the bits of Shift, Alt, Ctrl and Meta
    // (2 to 16), and it sends none at all for a bare key: "1;1 R", the
    // commonest report, and a column past 16 are reports; a column from 2 to
    // 16 may be Shift-F3 and the like, which a user may well press, and the
    // line editor and every other wait take F3 as a key that does nothing.
    if (final == 'R' && n == 2 && (params[1] < 2 || params[1] > 16)) return;
    for (const LetterKey& k : kCsiLetters) {
        if (k.final == final) {
            Emit(keys, count, Extended(k.scan));
            return;
        }
    }
}

void FinishSs3(KeyDecoder& d, uint8_t final, uint16_t* keys, uint8_t& count) {
    Drop(d);
    for (const LetterKey& k : kSs3Letters) {
        if (k.final == final) {
            Emit(keys, count, Extended(k.scan));
            return;
        }
    }
    for (const KeypadKey& k : kSs3Keypad) {
        if (k.final == final) {
            Emit(keys, count, k.character == '\r' ? 13 : k.character);
            return;
        }
    }
}

bool IsFinal(uint8_t byte) {
    return byte >= 0x40 && byte <= 0x7E;
}
bool IsControl(uint8_t byte) {
    return byte < 0x20 || byte >= 0x7F;
}

// A byte after "ESC [".
void ContinueCsi(KeyDecoder& d, uint8_t byte, uint16_t* keys, uint8_t& count) {
    if (d.heldLength == 3 && d.held[2] == '[') {
        Drop(d);
        if (byte >= 'A' && byte <= 'E') {
            Emit(keys, count, Extended(kLinuxFunctionKeys[byte - 'A']));
        } else if (IsControl(byte)) {
            StartFresh(d, byte, keys, count);
        }
        return;
    }
    if (d.heldLength == 2 && byte == '[') {
        Hold(d, byte);
        return;
    }
    if (byte == '$') {
        // rxvt's Shift form ends in '$', which elsewhere leads on to a final.
        bool digitsOnly = d.heldLength > 2;
        for (uint8_t i = 2; i < d.heldLength; ++i) {
            if (d.held[i] < '0' || d.held[i] > '9') digitsOnly = false;
        }
        if (digitsOnly) {
            FinishCsi(d, '$', keys, count);
            return;
        }
    }
    if (byte >= 0x20 && byte <= 0x3F) {
        Hold(d, byte);
    } else if (IsFinal(byte)) {
        FinishCsi(d, byte, keys, count);
    } else {
        // A control cuts the sequence short; it counts as itself.
        Drop(d);
        StartFresh(d, byte, keys, count);
    }
}

void ContinueSs3(KeyDecoder& d, uint8_t byte, uint16_t* keys, uint8_t& count) {
    if ((byte >= '0' && byte <= '9') || byte == ';') {
        Hold(d, byte);
    } else if (IsFinal(byte)) {
        FinishSs3(d, byte, keys, count);
    } else {
        Drop(d);
        if (IsControl(byte)) StartFresh(d, byte, keys, count);
    }
}

// A byte inside a string (platform/host/terminal_string.h says where one ends).
void SkipString(KeyDecoder& d, uint8_t byte) {
    switch (StringByteKind(byte)) {
        case StringByte::kEsc:
            d.skip = kSkipStringEsc;
            break;
        case StringByte::kEnds:
            d.skip = kSkipNothing;
            break;
        case StringByte::kInside:
            break;
    }
}

void ContinueUtf8(KeyDecoder& d, uint8_t byte, uint16_t* keys, uint8_t& count) {
    if (byte < 0x80 || byte > 0xBF) {
        // Not a continuation: the character was cut short.
        Drop(d);
        StartFresh(d, byte, keys, count);
        return;
    }
    Hold(d, byte);
    uint32_t codePoint;
    size_t length = DecodeUtf8(d.held, d.heldLength, &codePoint);
    if (length == kUtf8Incomplete) return;
    Drop(d);
    if (length == kUtf8Invalid) return;
    int c = Cp437FromChar(codePoint);
    if (c > 0) Emit(keys, count, static_cast<uint16_t>(c));
}

void ContinueEscape(KeyDecoder& d, uint8_t byte, uint16_t* keys, uint8_t& count) {
    if (d.heldLength == 1) {
        if (byte == '[' || byte == 'O' || byte == kEsc || OpensString(byte)) {
            Hold(d, byte);
        } else {
            Drop(d);  // Alt with a key: no BIOS key we give
        }
        return;
    }
    if (d.held[1] == kEsc) {
        // ESC ESC: rxvt's Alt prefix before a sequence, else two Esc keys.
        if (byte == '[' || byte == 'O') {
            d.held[1] = byte;
            return;
        }
        Emit(keys, count, 27);
        if (OpensString(byte)) {
            // No key sends a string: the Esc key, then the terminal's words.
            d.held[1] = byte;
        } else if (byte != kEsc) {
            Drop(d);  // the second Esc with a key: Alt, dropped
        }
        return;
    }
    if (OpensString(d.held[1])) {
        // A byte came with the opener, so this is a string and no Alt key:
        // it is dropped to its end, however long, and the byte is its first.
        Drop(d);
        d.skip = kSkipString;
        SkipString(d, byte);
        return;
    }
    if (d.held[1] == '[') {
        ContinueCsi(d, byte, keys, count);
    } else {
        ContinueSs3(d, byte, keys, count);
    }
}

}  // namespace

void ResetKeyDecoder(KeyDecoder& decoder) {
    Drop(decoder);
}

uint8_t DecodeKeyByte(KeyDecoder& decoder, uint8_t byte, uint16_t* keys) {
    uint8_t count = 0;
    if (byte == 0x03) {
        // Ctrl-C is never part of a sequence, and must never be lost in one.
        Drop(decoder);
        Emit(keys, count, kKeyBreak);
        return count;
    }
    if (decoder.skip == kSkipSequence) {
        if (IsFinal(byte)) {
            decoder.skip = kSkipNothing;
        } else if (IsControl(byte)) {
            decoder.skip = kSkipNothing;
            StartFresh(decoder, byte, keys, count);
        }
        return count;
    }
    if (decoder.skip == kSkipString) {
        SkipString(decoder, byte);
        return count;
    }
    if (decoder.skip == kSkipStringEsc) {
        decoder.skip = kSkipNothing;
        if (StringEndsWithSt(byte)) return count;
        // The string ended at the Esc, which begins what comes next.
        Hold(decoder, kEsc);
    }
    if (decoder.heldLength == 0) {
        StartFresh(decoder, byte, keys, count);
    } else if (decoder.held[0] == kEsc) {
        ContinueEscape(decoder, byte, keys, count);
    } else {
        ContinueUtf8(decoder, byte, keys, count);
    }
    return count;
}

uint8_t DecodeKeyPause(KeyDecoder& decoder, uint16_t* keys) {
    uint8_t count = 0;
    if (decoder.heldLength >= 1 && decoder.held[0] == kEsc) {
        if (decoder.heldLength == 1) {
            Emit(keys, count, 27);
        } else if (decoder.heldLength == 2 && decoder.held[1] == kEsc) {
            Emit(keys, count, 27);
            Emit(keys, count, 27);
        }
    }
    if (decoder.skip == kSkipString) {
        // A slow line may pause in the middle of a string: the rest of it
        // is no more a key than its start was.
        decoder.heldLength = 0;
        return count;
    }
    // Whatever else is held goes. So does an Esc inside a string and then
    // quiet: the start of a string's end that a slow line split, or the Esc
    // that gets the keyboard back from a string never ended, which goes with
    // it as any other control does.
    Drop(decoder);
    return count;
}

bool KeyDecoderHolding(const KeyDecoder& decoder) {
    return decoder.heldLength > 0 || decoder.skip == kSkipSequence ||
           decoder.skip == kSkipStringEsc;
}
