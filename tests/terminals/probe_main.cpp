// qem-term-probe OUT
//
// Asks the terminal it runs in what it is showing with: its palette (OSC 4
// for the 256 entries, OSC 10/11/12 for the default colours and the
// cursor's), the modes a full-screen program changes (DECRQM), the cursor
// style (DECRQSS), and reads its terminal modes. Writes one line per answer,
// sorted, to OUT, so two probes in the same window, before and after a
// program, can be compared as text. An entry the terminal does not answer is
// simply absent; the device attributes query, which every terminal answers,
// closes the list.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// DEC private modes a full-screen program sets and must put back: cursor
// keys, origin, autowrap, cursor blink, cursor shown, the alternate screens,
// mouse reports, focus events, bracketed paste; and ANSI insert and newline.
constexpr int kPrivateModes[] = {1,    6,    7,    12,   25,   47,   1000, 1002,
                                 1003, 1004, 1006, 1047, 1048, 1049, 2004};
constexpr int kAnsiModes[] = {4, 20};

constexpr int kTimeLimitMillis = 3000;
// A multiplexer answers the device attributes itself but hands the palette
// queries on to the terminal outside it, whose answers come later: they are
// waited for until the line has been quiet this long, so that none of them
// reaches the next program as typed keys.
constexpr int kQuietMillis = 400;

long long NowMillis() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Queries() {
    std::string q;
    for (int n = 0; n < 256; ++n) q += "\x1b]4;" + std::to_string(n) + ";?\x07";
    for (int n = 10; n <= 12; ++n) q += "\x1b]" + std::to_string(n) + ";?\x07";
    for (int m : kPrivateModes) q += "\x1b[?" + std::to_string(m) + "$p";
    for (int m : kAnsiModes) q += "\x1b[" + std::to_string(m) + "$p";
    q += "\x1bP$q q\x1b\\";
    q += "\x1b[c";
    return q;
}

// The answers, up to and with the device attributes (CSI ? ... c).
std::string ReadAnswers(int fd) {
    std::string got;
    const long long end = NowMillis() + kTimeLimitMillis;
    for (;;) {
        const size_t da = got.find("\x1b[?");
        for (size_t at = da; at != std::string::npos; at = got.find("\x1b[?", at + 1)) {
            size_t k = at + 3;
            while (k < got.size() &&
                   (isdigit(static_cast<unsigned char>(got[k])) || got[k] == ';')) {
                ++k;
            }
            if (k < got.size() && got[k] == 'c') {
                std::string late = got.substr(k + 1);
                pollfd p{fd, POLLIN, 0};
                char buffer[4096];
                ssize_t n;
                while (poll(&p, 1, kQuietMillis) > 0 && (n = read(fd, buffer, sizeof buffer)) > 0) {
                    late.append(buffer, static_cast<size_t>(n));
                }
                return got.substr(0, at) + late;
            }
        }
        const long long left = end - NowMillis();
        if (left <= 0) return got;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
}

// Each answer as a line: the escape and its terminator dropped, what stands
// between them kept ("4;1;rgb:cdcd/0000/0000", "?25;1$y", "1$r2 q").
std::vector<std::string> AnswerLines(const std::string& answers) {
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = answers.find('\x1b', at)) != std::string::npos && at + 1 < answers.size()) {
        const char kind = answers[at + 1];
        size_t body = at + 2, end = body;
        if (kind == ']' || kind == 'P') {
            // OSC and DCS end with BEL or ST.
            while (end < answers.size() && answers[end] != '\x07' && answers[end] != '\x1b') ++end;
            lines.push_back(std::string(kind == ']' ? "osc " : "dcs ") +
                            answers.substr(body, end - body));
        } else if (kind == '[') {
            while (end < answers.size() &&
                   !(answers[end] >= 0x40 && answers[end] <= 0x7E && answers[end] != '[')) {
                ++end;
            }
            if (end < answers.size()) ++end;
            lines.push_back("csi " + answers.substr(body, end - body));
        }
        at = end;
    }
    return lines;
}

std::string ModesLine(const termios& t) {
    char text[160];
    snprintf(text, sizeof text,
             "termios iflag=%x oflag=%x cflag=%x lflag=%x cc=", static_cast<unsigned>(t.c_iflag),
             static_cast<unsigned>(t.c_oflag), static_cast<unsigned>(t.c_cflag),
             static_cast<unsigned>(t.c_lflag));
    std::string line = text;
    for (int i = 0; i < NCCS; ++i) {
        snprintf(text, sizeof text, "%s%02x", i ? ":" : "", t.c_cc[i]);
        line += text;
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: qem-term-probe OUT\n");
        return 2;
    }
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror("qem-term-probe: /dev/tty");
        return 1;
    }
    termios before;
    if (tcgetattr(fd, &before) != 0) {
        perror("qem-term-probe: tcgetattr");
        return 1;
    }
    termios raw = before;
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    // Keys typed before the probe started are no answers.
    tcflush(fd, TCIFLUSH);
    const bool sent = WriteAll(fd, Queries());
    const std::string answers = sent ? ReadAnswers(fd) : std::string();
    tcsetattr(fd, TCSANOW, &before);

    std::vector<std::string> lines = AnswerLines(answers);
    lines.push_back(ModesLine(before));
    std::sort(lines.begin(), lines.end());
    const std::string out = argv[1], partial = out + ".partial";
    {
        std::ofstream file(partial, std::ios::trunc);
        for (const std::string& line : lines) file << line << '\n';
        if (!file) return 1;
    }
    // Whoever waits for the file finds it whole.
    return rename(partial.c_str(), out.c_str()) == 0 && sent ? 0 : 1;
}
