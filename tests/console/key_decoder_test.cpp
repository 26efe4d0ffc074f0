// The key decoder against what real terminals send, and against noise.
#include "platform/host/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// BIOS words: extended keys as scan code << 8, plain keys as their code.
constexpr uint16_t Ext(uint8_t scan) {
    // The low byte stays 0, which is what marks an extended key: Up is 72 << 8 = 4800h, while a
    // plain 'H' is 0048h.
    return static_cast<uint16_t>(scan << 8);
}
constexpr uint16_t kUp = Ext(72), kDown = Ext(80), kLeft = Ext(75), kRight = Ext(77);
constexpr uint16_t kHome = Ext(71), kEnd = Ext(79), kIns = Ext(82), kDel = Ext(83);
constexpr uint16_t kPgUp = Ext(73), kPgDn = Ext(81);
constexpr uint16_t kF1 = Ext(59), kF2 = Ext(60), kF3 = Ext(61), kF4 = Ext(62), kF5 = Ext(63);
// F1 to F10 run on from 59 to 68, but F11 and F12 jump to 133 and 134, so a function key's code
// cannot be had by adding to F1's.
constexpr uint16_t kF6 = Ext(64), kF10 = Ext(68), kF11 = Ext(133), kF12 = Ext(134);

// Each part of `parts` as it comes, the line quiet after it.
std::vector<uint16_t> DecodeParts(const std::vector<std::string>& parts, bool pauseAtEnd = true) {
    // One decoder serves all the parts, so a sequence begun in one part can go on in the next.
    KeyDecoder decoder;
    ResetKeyDecoder(decoder);
    std::vector<uint16_t> result;
    uint16_t keys[kMaxKeysPerStep];
    for (size_t part = 0; part < parts.size(); ++part) {
        for (char c : parts[part]) {
            // Each step writes its keys from the start of the array again and returns how many
            // there are, so they must be copied out before the next call.
            uint8_t n = DecodeKeyByte(decoder, static_cast<uint8_t>(c), keys);
            result.insert(result.end(), keys, keys + n);
        }
        // Between parts the pause always comes; pauseAtEnd decides only about the one after the
        // last part. Without it, an ESC still held at the end is not reported.
        if (pauseAtEnd || part + 1 < parts.size()) {
            uint8_t n = DecodeKeyPause(decoder, keys);
            result.insert(result.end(), keys, keys + n);
        }
    }
    return result;
}

std::vector<uint16_t> Decode(const std::string& bytes, bool pauseAtEnd = true) {
    return DecodeParts({bytes}, pauseAtEnd);
}

struct Case {
    const char* what;
    // A std::string rather than a C string, so that a case can hold a NUL byte, as the one for
    // Ctrl-@ does.
    std::string bytes;
    std::vector<uint16_t> keys;
};

// The bytes for a failure message; a long run is cut.
std::string Printable(const std::string& bytes) {
    std::string text;
    // As unsigned char, C3h is 195 and prints as \xC3; a signed char would be negative and print
    // as FFFFFFC3, cut to fit the buffer.
    for (unsigned char c : bytes) {
        if (text.size() > 200) return text + "...";
        if (c == 0x1B) {
            text += "ESC ";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X ", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// Every case runs as one part with a pause after it, so its keys include whatever the decoder was
// still holding when the bytes ran out.
void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.bytes), c.keys) << c.what << ": " << Printable(c.bytes);
    }
}

// A BIOS word here carries no modifier: Ctrl-Left, sent as ESC [1;5D, gives the same 4B00h as
// plain Left. Shift-Tab is the exception, with a word of its own. An ESC in front of a whole
// sequence means Alt and is swallowed, so ESC ESC [D gives Left alone and no 27 before it.
TEST(KeyDecoder, EditingKeysAsEachTerminalSendsThem) {
    Check({
        // xterm, VTE, tmux in normal cursor mode; modifiers as ";m".
        {"xterm arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {kUp, kDown, kRight, kLeft}},
        {"xterm home/end", "\x1b[H\x1b[F", {kHome, kEnd}},
        {"xterm ctrl-left", "\x1b[1;5D", {kLeft}},
        {"xterm shift-end", "\x1b[1;2F", {kEnd}},
        {"xterm alt-up", "\x1b[1;3A", {kUp}},
        {"xterm ctrl-del", "\x1b[3;5~", {kDel}},
        {"xterm meta-shift-ins", "\x1b[2;8~", {kIns}},
        // Application cursor mode (xterm, VTE, tmux), old xterm modifiers.
        {"ss3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {kUp, kDown, kRight, kLeft}},
        {"ss3 home/end", "\x1bOH\x1bOF", {kHome, kEnd}},
        {"old xterm ctrl-up", "\x1bO5A", {kUp}},
        // VT220 editing keypad: xterm, VTE, Linux console, screen, tmux.
        {"vt220 keys",
         "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
         {kHome, kIns, kDel, kEnd, kPgUp, kPgDn}},
        // rxvt: 7~ and 8~, Shift ends in $, Ctrl in ^, both in @; Shift and
        // Ctrl arrows in lower case; Alt as a leading ESC.
        {"rxvt home/end", "\x1b[7~\x1b[8~", {kHome, kEnd}},
        {"rxvt shift-ins, ctrl-del", "\x1b[2$\x1b[3^", {kIns, kDel}},
        {"rxvt ctrl-shift-home", "\x1b[7@", {kHome}},
        {"rxvt shift arrows", "\x1b[a\x1b[b\x1b[c\x1b[d", {kUp, kDown, kRight, kLeft}},
        {"rxvt ctrl arrows", "\x1bOa\x1bOb\x1bOc\x1bOd", {kUp, kDown, kRight, kLeft}},
        {"rxvt alt-left", "\x1b\x1b[D", {kLeft}},
        {"rxvt alt-up ss3", "\x1b\x1bOA", {kUp}},
        {"shift-tab", "\x1b[Z", {Ext(15)}},
    });
}

// The second bracket of the Linux console's form must be read as part of the sequence: ESC [[A is
// F1, while ESC [A is Up. The tilde numbers have gaps, as F5 is 15 but F6 is 17, and F10 is 21 but
// F11 is 23, so they need a table or cases and not one sum.
TEST(KeyDecoder, FunctionKeysAsEachTerminalSendsThem) {
    Check({
        {"xterm/VTE/tmux F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {kF1, kF2, kF3, kF4}},
        {"xterm F1-F4 with shift", "\x1b[1;2P\x1b[1;2Q\x1b[1;2R\x1b[1;2S", {kF1, kF2, kF3, kF4}},
        {"rxvt/old xterm F1-F4", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {kF1, kF2, kF3, kF4}},
        {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {kF1, kF2, kF3, kF4, kF5}},
        {"F5-F12", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {kF5, kF6, kF10, kF11, kF12}},
        {"ctrl-F12", "\x1b[24;5~", {kF12}},
        {"old xterm shift-F1", "\x1bO2P", {kF1}},
    });
}

// Ctrl-@ comes as 0, which as a plain code would look like no key, so it gets an extended word.
// Ctrl-C gives kKeyBreak, not 3, and also abandons a sequence under way, so the A behind it is a
// letter and not Up. That literal is split because \x03A would be read as one hex escape. In the
// application keypad the final letter less 40h is the key: p (70h) is '0' (30h), and M (4Dh) is
// 13.
TEST(KeyDecoder, PlainKeysAndControls) {
    Check({
        {"letters", "aZ 9~", {'a', 'Z', ' ', '9', '~'}},
        {"backspace both ways", "\x7f\x08", {8, 8}},
        {"enter both ways", "\r\n", {13, 13}},
        {"tab", "\t", {9}},
        {"ctrl letters", "\x01\x1a", {1, 26}},
        {"ctrl-@ is extended 3", std::string(1, '\0'), {Ext(3)}},
        {"ctrl-c is a break", "x\x03y", {'x', kKeyBreak, 'y'}},
        {"ctrl-c inside a sequence",
         "\x1b[1\x03"
         "A",
         {kKeyBreak, 'A'}},
        {"keypad in application mode", "\x1bOp\x1bOy\x1bOM\x1bOk\x1bOn", {'0', '9', 13, '+', '.'}},
    });
}

// ESC is both a key and the first byte of every sequence, and only silence after it tells which.
// Each ESC in a row counts as a key of its own.
TEST(KeyDecoder, EscapeIsToldFromASequenceByThePause) {
    Check({
        {"lone esc", "\x1b", {27}},
        {"two escs", "\x1b\x1b", {27, 27}},
        {"three escs", "\x1b\x1b\x1b", {27, 27, 27}},
    });
    // Without the pause nothing comes yet: the next byte may continue it.
    EXPECT_TRUE(Decode("\x1b", false).empty());
    // Driven by hand from here, to see the count of each step and the holding flag, which the
    // helpers hide.
    KeyDecoder decoder;
    ResetKeyDecoder(decoder);
    uint16_t keys[kMaxKeysPerStep];
    EXPECT_EQ(DecodeKeyByte(decoder, 0x1B, keys), 0);
    // This flag tells the caller that a pause would still bring out a key, so it has to time the
    // silence.
    EXPECT_TRUE(KeyDecoderHolding(decoder));
    ASSERT_EQ(DecodeKeyPause(decoder, keys), 1);
    EXPECT_EQ(keys[0], 27);
    EXPECT_FALSE(KeyDecoderHolding(decoder));
    // A second pause gives nothing: the held ESC is reported once.
    EXPECT_EQ(DecodeKeyPause(decoder, keys), 0);
}

// The letter after each sequence shows where the decoder stopped: one byte too few and part of the
// sequence would come out as typed text, one too many and the letter would be lost. Alt with a
// letter goes as a pair, so ESC x a leaves only a. Paste marks vanish but the text between them
// stays. A control byte ends a sequence and still counts, so ESC [1 and a carriage return give 13.
TEST(KeyDecoder, UnknownAndBrokenSequencesAreDroppedWhole) {
    Check({
        {"alt-letter", "\x1bxa", {'a'}},
        {"unknown tilde number", "\x1b[99~a", {'a'}},
        {"unknown final", "\x1b[5Xa", {'a'}},
        {"keypad 5", "\x1b[Ea\x1bOEb", {'a', 'b'}},
        {"cursor position report", "\x1b[12;40Ra", {'a'}},
        {"mouse report", "\x1b[<0;10;5Ma", {'a'}},
        {"focus events", "\x1b[I\x1b[Oa", {'a'}},
        {"bracketed paste marks", "\x1b[200~hi\x1b[201~", {'h', 'i'}},
        {"modifyOtherKeys", "\x1b[27;5;13~a", {'a'}},
        {"kitty keys", "\x1b[97;5ua", {'a'}},
        {"cut short by the pause", "\x1b[1;5", {}},
        {"linux console, bad letter", "\x1b[[Za", {'a'}},
        {"ss3, unknown", "\x1bOzq", {'q'}},
        {"a control ends a sequence and counts", "\x1b[1\r", {13}},
        {"esc restarts", "\x1b[1\x1b[B", {kDown}},
        {"overlong", "\x1b[" + std::string(60, '1') + "~a", {'a'}},
        {"overlong cut by a control", "\x1b[" + std::string(60, ';') + "\ra", {13, 'a'}},
        {"numbers too big", "\x1b[3000~\x1b[1;999A", {}},
    });
}

// What a terminal answers to queries, or sends of its own, whenever it
// comes: taken whole, never a key, and the key behind it is itself.
TEST(KeyDecoder, TerminalAnswersAndReportsGiveNoKeys) {
    const std::string k10 = std::string(10000, 'A');
    Check({
        {"palette answer, ST", "\x1b]4;0;rgb:0000/0000/0000\x1b\\a", {'a'}},
        {"palette answer, BEL", "\x1b]4;15;rgb:ffff/ffff/ffff\x07z", {'z'}},
        {"palette answer carrying a request", "\x1b]4;0;rgb:0000/0000/0000;5;?\x07z", {'z'}},
        {"colour answer", "\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\a", {'a'}},
        {"title report", "\x1b]l\xc3\xa9t\xc3\xa9\x1b\\a", {'a'}},
        {"cursor style report", "\x1bP1$r2 q\x1b\\a", {'a'}},
        {"refused status report", "\x1bP0$r\x1b\\a", {'a'}},
        {"capability report", "\x1bP1+r544e=787465726d\x1b\\a", {'a'}},
        {"application string", "\x1b_Gi=1;OK\x1b\\a", {'a'}},
        {"privacy message, start of string", "\x1b^pm\x1b\\\x1bXsos\x1b\\a", {'a'}},
        {"cursor position reports", "\x1b[24;80R\x1b[1;1R\x1b[1;17R\x1b[1;80Ra", {'a'}},
        {"mode reports", "\x1b[?12;2$y\x1b[?2026;0$y\x1b[4;2$ya", {'a'}},
        {"device attributes", "\x1b[?62;22c\x1b[>1;10;0ca", {'a'}},
        {"status and size reports", "\x1b[0n\x1b[8;25;80t\x1b[?997;1na", {'a'}},
        {"10 KB string, BEL", "\x1b]52;c;" + k10 + "\x07z", {'z'}},
        {"10 KB string, ST", "\x1bP" + k10 + "\x1b\\a", {'a'}},
        {"10 KB of numbers", "\x1b[" + std::string(10000, '1') + "Ra", {'a'}},
        {"after the Esc key, at once", "\x1b\x1b]4;1;rgb:aa/00/00\x07z", {27, 'z'}},
        {"an answer cut short by the next", "\x1b]4;1;rgb:aa\x1b]4;2;rgb:00/aa/00\x07z", {'z'}},
        {"a string cut short by a key", "\x1b]4;1;rgb:aa\x1b[A", {kUp}},
        {"cancelled", "\x1b]4;1;rgb\x18z\x1b]4;\x1az", {'z', 'z'}},
        {"never ended: a control ends it and goes with it", "\x1b]0;title\rab", {'a', 'b'}},
        {"ctrl-c in a string", "\x1b]0;ti\x03z", {kKeyBreak, 'z'}},
    });
}

// A slow line splits an answer with quiet spells; a pause decides a key
// only where a key can be.
TEST(KeyDecoder, AnswersSplitByPausesStayWholeAndKeysStayKeys) {
    // DecodeParts puts a pause after each part, so every boundary between parts is a quiet spell
    // on the line.
    struct Split {
        const char* what;
        std::vector<std::string> parts;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"palette answer in three", {"\x1b]4;0;rgb:00", "00/0000/0", "000\x1b\\", "a"}, {'a'}},
        {"10 KB string, quiet inside", {"\x1b]52;c;AAAA", std::string(10000, 'B'), "\x07z"}, {'z'}},
        {"status report", {"\x1bP1$", "r2 q\x1b\\a"}, {'a'}},
        // Alt with the keys that open strings sends the opener alone.
        {"alt-] then a key", {"\x1b]", "a"}, {'a'}},
        {"alt-P then a key", {"\x1bP", "a"}, {'a'}},
        {"esc then a key", {"\x1b", "a"}, {27, 'a'}},
        {"esc, esc", {"\x1b", "\x1b"}, {27, 27}},
        {"shift-F3, ctrl-F3", {"\x1b[1;2R", "\x1b[1;5R"}, {kF3, kF3}},
    };
    // A pause right after the opener ESC ] or ESC P drops it as an Alt key, so the a that follows
    // is typed. Once payload has come, a pause changes nothing and the string goes on. ESC [1;2R
    // and ESC [1;5R are F3 with a modifier, though cursor reports have the same shape: those with
    // 1, 17 or 80 as the second number gave no key above.
    for (const Split& c : cases) {
        EXPECT_EQ(DecodeParts(c.parts), c.keys) << c.what;
    }
    // Inside a string nothing is pending: the console need not wait for it.
    KeyDecoder decoder;
    ResetKeyDecoder(decoder);
    uint16_t keys[kMaxKeysPerStep];
    // The std::string leaves out the literal's closing NUL, which a loop over the bare literal
    // would feed to the decoder as well.
    for (char c : std::string("\x1b]4;0;rgb:"))
        DecodeKeyByte(decoder, static_cast<uint8_t>(c), keys);
    EXPECT_FALSE(KeyDecoderHolding(decoder));
    EXPECT_EQ(DecodeKeyPause(decoder, keys), 0);
    // The x is taken as payload, which shows that the pause before it did not close the string.
    EXPECT_EQ(DecodeKeyByte(decoder, 'x', keys), 0);
}

// C3 A9 is U+00E9 and comes out as 82h, its CP437 byte, as a plain key. A character without such a
// byte gives nothing, not a substitute. When a character is cut short, the byte that broke it is
// read afresh, so the a after a lone C3h is kept. The literals are split before that a because it
// is a hex digit and would join the escape.
TEST(KeyDecoder, Utf8BecomesCp437AndTheRestIsDropped) {
    Check({
        {"e acute", "\xc3\xa9", {0x82}},
        {"A umlaut, pound, beta-like sharp s", "\xc3\x84\xc2\xa3\xc3\x9f", {0x8E, 0x9C, 0xE1}},
        {"box drawing and shade", "\xe2\x95\x94\xe2\x96\x91", {0xC9, 0xB0}},
        {"no CP437 form",
         "\xe2\x82\xac"
         "a",
         {'a'}},
        {"emoji",
         "\xf0\x9f\x98\x80"
         "a",
         {'a'}},
        {"cut short",
         "\xc3"
         "a",
         {'a'}},
        {"lone continuation",
         "\x80\xbf"
         "a",
         {'a'}},
        {"overlong form",
         "\xc0\xaf\xe0\x80\xaf"
         "a",
         {'a'}},
        {"surrogate",
         "\xed\xa0\x80"
         "a",
         {'a'}},
        {"past U+10FFFF",
         "\xf4\x90\x80\x80"
         "a",
         {'a'}},
        {"invalid lead",
         "\xff\xfe"
         "a",
         {'a'}},
        {"cut short at the end", "\xe2\x95", {}},
    });
}

// Noise in, only BIOS words out: plain codes 1..255, the extended keys the
// decoder knows, or the break.
TEST(KeyDecoder, RandomBytesGiveOnlyValidCodesAndResynchronise) {
    // These are the extended keys that the tests above expect, with F7 to F9 (65 to 67) added.
    const std::set<uint8_t> scans = {3,  15, 59, 60, 61, 62, 63, 64, 65, 66, 67,  68,
                                     71, 72, 73, 75, 77, 79, 80, 81, 82, 83, 133, 134};
    // The fixed seed makes each run produce the same bytes, so a failure can be repeated.
    std::mt19937 random(20240601);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        // Lengths run from 0 to 39, so empty input is tried too.
        int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            // Mostly the bytes that sequences are made of.
            static const char kParts[] =
                "\x1b[O;~$^@0123456789ABCDHFPQRSZabcdp\x7f\r\xc3\xa9\xe2\x95";
            // One byte in three is drawn from all 256 values, the rest from the list. The - 1
            // leaves out the list's closing NUL.
            bytes += random() % 3 == 0 ? static_cast<char>(random() % 256)
                                       : kParts[random() % (sizeof kParts - 1)];
        }
        for (uint16_t key : Decode(bytes)) {
            // The break is let through first, as it is a code of its own and not bound to the two
            // forms checked below.
            if (key == kKeyBreak) continue;
            uint8_t character = static_cast<uint8_t>(key & 0xFF);
            uint8_t scan = static_cast<uint8_t>(key >> 8);
            // A low byte of 0 must come with a known scan code, so the word 0000h fails as well: 0
            // is not in the set. With any other low byte the high byte must be 0.
            if (character == 0) {
                ASSERT_TRUE(scans.count(scan))
                    << "scan " << int(scan) << " from " << Printable(bytes);
            } else {
                ASSERT_EQ(scan, 0) << Printable(bytes);
            }
        }
        // After a pause the decoder is itself again.
        KeyDecoder decoder;
        ResetKeyDecoder(decoder);
        uint16_t keys[kMaxKeysPerStep];
        for (char c : bytes) DecodeKeyByte(decoder, static_cast<uint8_t>(c), keys);
        // Without this pause, an ESC held from the end of the noise could come out among the keys
        // collected below.
        DecodeKeyPause(decoder, keys);
        std::vector<uint16_t> next;
        // The noise may have left a string open, which a pause does not close. The probe therefore
        // starts with ESC, which ends the string, and Del must still be recognised. The z shows
        // that plain keys work again.
        for (char c : std::string("\x1b[3~z")) {
            uint8_t n = DecodeKeyByte(decoder, static_cast<uint8_t>(c), keys);
            next.insert(next.end(), keys, keys + n);
        }
        // The parentheses keep the macro from splitting its arguments at the comma inside the
        // braces.
        ASSERT_EQ(next, (std::vector<uint16_t>{kDel, 'z'})) << Printable(bytes);
    }
}

}  // namespace
