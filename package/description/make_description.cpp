// Writes the release description in its three forms from one marked-up
// source: FILE_ID.DIZ (plain text), FILE_ID.ANS (ANSI colour sequences) and
// FILE_ID.PCB (PCBoard @X colour codes). The source is UTF-8 text whose
// characters all exist in code page 437; "{XY}" sets the colour to the PC
// attribute XYh (background X, foreground Y) from there on.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tools/splash/cp437.h"

namespace {

// Counted in CP437 characters after conversion, without the colour marks. Parse applies it to the
// source lines, so it holds for all three forms.
constexpr size_t kDizWidth = 45;
// Each form has the size the release's file table gives it.
constexpr size_t kDizBytes = 557;
constexpr size_t kAnsBytes = 586;
constexpr size_t kPcbBytes = 662;
// Runs of blanks at least this long become a cursor move in the ANSI form.
constexpr size_t kShortestSkip = 5;

// Either a colour change with empty text, or text with attribute -1. A colour stays in force over
// the following pieces and lines until the next change.
struct Piece {
    int attribute;     // -1: plain text
    std::string text;  // CP437
};
using Line = std::vector<Piece>;

// Returns false in every case, so that a bool function can report and give up in one statement.
bool Fail(const std::string& message) {
    std::fprintf(stderr, "make_description: %s\n", message.c_str());
    return false;
}

bool ToCp437(const std::string& utf8, std::string& out, std::string& error) {
    static const std::map<uint32_t, uint8_t> codeOf = [] {
        std::map<uint32_t, uint8_t> table;
        // Counting down lets the lowest code win where two codes share a Unicode value. The loop
        // after it then makes printable ASCII stand for itself, whatever the table says.
        for (int c = 255; c >= 1; --c) table[cp437::kUnicode[c]] = static_cast<uint8_t>(c);
        for (uint32_t c = 0x20; c < 0x7F; ++c) table[c] = static_cast<uint8_t>(c);
        return table;
    }();
    for (size_t i = 0; i < utf8.size();) {
        uint8_t lead = static_cast<uint8_t>(utf8[i]);
        // The lead byte tells how many bytes follow, and the mask keeps its payload bits. For E2
        // 96 88, extra is 2 and the mask 0x0F, which leaves 2; the two following bytes bring it to
        // 0x96 and then 0x2588.
        int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        uint32_t code = extra == 0 ? lead : lead & (0x3Fu >> extra);
        if (i + extra >= utf8.size()) {
            error = "a UTF-8 sequence is cut short";
            return false;
        }
        for (int k = 1; k <= extra; ++k)
            code = code << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3Fu);
        i += 1 + extra;
        auto found = codeOf.find(code);
        // Control characters are refused even where the table has an entry for them. That includes
        // tab and carriage return, so source lines must end in a bare newline.
        if (found == codeOf.end() || code < 0x20) {
            error = "a character that code page 437 does not have";
            return false;
        }
        out += static_cast<char>(found->second);
    }
    return true;
}

bool Parse(const std::string& source, std::vector<Line>& lines) {
    int lineNumber = 0;
    size_t at = 0;
    while (at < source.size()) {
        size_t end = source.find('\n', at);
        if (end == std::string::npos) end = source.size();
        std::string raw = source.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        Line line;
        size_t i = 0;
        while (i < raw.size()) {
            if (raw[i] == '{') {
                size_t close = raw.find('}', i);
                // The position test comes first: it also catches a missing brace, and it
                // guarantees that the two characters tested next lie inside the line. An opening
                // brace can't stand for itself in the text.
                if (close != i + 3 || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
                    !std::isxdigit(static_cast<unsigned char>(raw[i + 2])))
                    return Fail("line " + std::to_string(lineNumber) + ": a colour is {XY}");
                line.push_back({std::stoi(raw.substr(i + 1, 2), nullptr, 16), ""});
                i = close + 1;
                continue;
            }
            size_t next = raw.find('{', i);
            if (next == std::string::npos) next = raw.size();
            std::string text;
            std::string error;
            if (!ToCp437(raw.substr(i, next - i), text, error))
                return Fail("line " + std::to_string(lineNumber) + ": " + error);
            line.push_back({-1, text});
            i = next;
        }
        lines.push_back(line);
    }
    for (size_t n = 0; n < lines.size(); ++n) {
        size_t width = 0;
        for (const Piece& piece : lines[n]) width += piece.text.size();
        if (width > kDizWidth)
            return Fail("line " + std::to_string(n + 1) + " is " + std::to_string(width) +
                        " columns wide, over " + std::to_string(kDizWidth));
    }
    return true;
}

std::string Diz(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& line : lines) {
        for (const Piece& piece : line) out += piece.text;
        out += "\r\n";
    }
    return out;
}

std::string Pcb(const std::vector<Line>& lines) {
    static const char kHex[] = "0123456789ABCDEF";
    // The codes are written as the source sets them, with no merging: attribute 0x1F gives "@X1F".
    // The closing "@X07" puts the reader's screen back to grey on black.
    std::string out = "@CLS@";
    for (const Line& line : lines) {
        for (const Piece& piece : line) {
            if (piece.attribute >= 0) {
                out += "@X";
                out += kHex[piece.attribute >> 4];
                out += kHex[piece.attribute & 15];
            }
            out += piece.text;
        }
        out += "\r\n";
    }
    return out + "@X07";
}

// The shortest SGR sequence that turns attribute `from` into `to`.
std::string Sgr(int from, int to) {
    // PC attributes keep blue in bit 0 and red in bit 2, ANSI the other way round. So PC 1 (blue)
    // becomes 4 and PC 4 (red) becomes 1, while green stays 2.
    static const int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::vector<std::string> parts;
    // Bright and blink are switched off only through a reset, after which the colour counts as
    // 0x07 and the rest is built from there. From 0x0C to 0x02 gives "0;32". A negative `from`
    // means the screen's colour is unknown and resets too.
    bool reset = from < 0 || ((from & 8) && !(to & 8)) || ((from & 0x80) && !(to & 0x80));
    if (reset) {
        parts.push_back("0");
        from = 0x07;
    }
    if ((to & 8) && !(from & 8)) parts.push_back("1");
    if ((to & 0x80) && !(from & 0x80)) parts.push_back("5");
    if ((to & 7) != (from & 7)) parts.push_back(std::to_string(30 + kAnsiColour[to & 7]));
    if ((to >> 4 & 7) != (from >> 4 & 7))
        parts.push_back(std::to_string(40 + kAnsiColour[to >> 4 & 7]));
    if (parts.empty()) return "";
    std::string out = "\x1b[";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ";" : "") + parts[i];
    return out + "m";
}

std::string Ans(const std::vector<Line>& lines) {
    std::string out;
    int pen = 0x07;    // the colour the source has set
    int current = -1;  // the colour the sequences written so far have set
    auto blankOnBlack = [](const std::pair<char, int>& cell) {
        return cell.first == ' ' && (cell.second & 0x70) == 0;
    };
    for (const Line& line : lines) {
        std::vector<std::pair<char, int>> cells;
        for (const Piece& piece : line) {
            if (piece.attribute >= 0) pen = piece.attribute;
            for (char c : piece.text) cells.push_back({c, pen});
        }
        size_t end = cells.size();
        while (end > 0 && blankOnBlack(cells[end - 1])) --end;
        // A run of five blanks costs four bytes as a cursor move, while four blanks would save
        // nothing. The move paints nothing, so only blanks on black qualify. In a shorter run the
        // blanks go out one by one, since the count taken again at the next cell is smaller still.
        for (size_t i = 0; i < end;) {
            size_t run = 0;
            while (i + run < end && blankOnBlack(cells[i + run])) ++run;
            if (run >= kShortestSkip) {
                out += "\x1b[" + std::to_string(run) + "C";
                i += run;
                continue;
            }
            // A blank on black shows the same in any foreground.
            bool anyForeground = blankOnBlack(cells[i]) && current >= 0 && (current & 0x70) == 0;
            // `current` changes only when a sequence is written. With 0x0C in force, a blank in
            // 0x07 goes out as it is, and the next visible character is still compared with 0x0C.
            if (!anyForeground && cells[i].second != current) {
                out += Sgr(current, cells[i].second);
                current = cells[i].second;
            }
            out += cells[i].first;
            ++i;
        }
        out += "\r\n";
    }
    return out + "\x1b[0m";
}

// Any size but the wanted one is refused before the file is opened, so an existing file stays
// untouched. A change to the source text that alters a form's length needs its constant changed as
// well.
bool WriteFile(const std::string& path, const std::string& bytes, size_t wanted) {
    if (bytes.size() != wanted)
        return Fail(path + " would be " + std::to_string(bytes.size()) + " bytes, not " +
                    std::to_string(wanted));
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, so that a failure in flushing the last bytes is noticed too.
    out.close();
    if (!out) return Fail("cannot write " + path);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE OUT-DIRECTORY\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    // The comma drops Fail's result and makes the exit code 1; wrong usage gives 2.
    if (!in) return Fail(std::string("cannot open ") + argv[1]), 1;
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!source.empty() && source.back() == '\n') source.pop_back();
    std::vector<Line> lines;
    if (!Parse(source, lines)) return 1;
    std::string dir = argv[2];
    std::string diz = Diz(lines);
    std::string ans = Ans(lines);
    std::string pcb = Pcb(lines);
    bool ok = WriteFile(dir + "/FILE_ID.DIZ", diz, kDizBytes);
    // The call stands before `&& ok` so that it runs even after an earlier failure: one run
    // reports the wrong sizes of all three forms.
    ok = WriteFile(dir + "/FILE_ID.ANS", ans, kAnsBytes) && ok;
    ok = WriteFile(dir + "/FILE_ID.PCB", pcb, kPcbBytes) && ok;
    return ok ? 0 : 1;
}
