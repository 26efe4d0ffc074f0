/*
 * Supplies the sample release, starts programs in a terminal or on a pipe, and builds the screens
 * they are compared with. Sample and Background are computed on first use and shared for the rest
 * of the process; each stage screen starts from a copy of the background and paints over it, so
 * later writes win. WaitForScreen and WaitForEditorCursor poll a running program against such an
 * expectation and turn the outcome into a gtest result. The file and build helpers throw instead
 * when something can't be read, written or built.
 */
#include "tests/sample/sample_run.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tools/splash/splash.h"

namespace sample_test {

namespace {

// The sample's file table, in payload order.
const char* const kSampleNames[] = {"QEM-XM01.XM", "QEM-INFO.EXE", "FILE_ID.ANS", "FILE_ID.DIZ",
                                    "FILE_ID.PCB"};

// A setting of the sample's manifest, as `key = "value"` or `key = 'value'`.
std::string ManifestSetting(const std::string& manifest, const std::string& key) {
    // Scans line by line rather than parsing TOML: the first line whose text before '=' equals
    // `key` decides, and an indented key isn't found. A matching line without a complete quoted
    // value ends the search and throws like a missing key.
    std::istringstream lines(manifest);
    std::string line;
    while (std::getline(lines, line)) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string name = line.substr(0, equals);
        // If only blanks stand before the '=', npos + 1 wraps to 0 and the whole name is erased.
        name.erase(name.find_last_not_of(" \t") + 1);
        if (name != key) continue;
        size_t open = line.find_first_of("\"'", equals);
        if (open == std::string::npos) break;
        // The value ends at the same kind of quote that opened it, so 'a"b' yields a"b. Escapes
        // are not decoded.
        size_t close = line.find(line[open], open + 1);
        if (close == std::string::npos) break;
        return line.substr(open + 1, close - open - 1);
    }
    throw std::runtime_error("the sample's manifest has no " + key);
}

// The copy has no bound of its own: `cells` must hold no more than the buffer's 4000 bytes.
TextScreen FromSplash(const splash::Screen& cells) {
    TextScreen screen;
    std::copy(cells.begin(), cells.end(), screen.bytes.begin());
    return screen;
}

// A foreground above 15 asks for blinking, as Attribute moves bit 4 to bit 7: 28 gives 8Ch, a
// blinking light red, and 12 gives 0Ch, the same colour steady.
void PutLamp(TextScreen& screen, int column, int row, int foreground) {
    screen.Set(column, row, 0xFE, Attribute(foreground, 0));
}

}  // namespace

// Reads the sources anew on each call and joins them in table order, with nothing in between.
std::string SampleRelease::Payload() const {
    std::string payload;
    for (const fs::path& source : sources) payload += ReadFile(source);
    return payload;
}

// Whatever the payload doesn't account for is the image: a 5000-byte installer with 3000 bytes of
// files has an image of 2000. This holds only while the files are stored uncompressed.
size_t SampleRelease::ImageLength() const {
    return static_cast<size_t>(fs::file_size(installer)) - Payload().size();
}

// The local static is filled once, on the first call; if reading the manifest throws, the next
// call tries again. The releaser comes from the manifest, but date and time are fixed here and
// don't follow a change made there.
const SampleRelease& Sample() {
    static const SampleRelease sample = [] {
        SampleRelease release;
        release.installer = QEM_SAMPLE_INSTALLER;
        for (const char* name : kSampleNames) {
            release.names.push_back(name);
            release.sources.push_back(fs::path(QEM_SAMPLE_FILES) / name);
        }
        const std::string manifest = ReadFile(QEM_SAMPLE_MANIFEST);
        release.releaser = ManifestSetting(manifest, "releaser");
        release.date = "28-02-98";
        release.time = "02:20";
        return release;
    }();
    return sample;
}

ScratchFolder::ScratchFolder() {
    // Under /tmp itself, not $TMPDIR: the expanded paths the tests type and
    // read back have to fit the 43-cell destination field.
    char name[] = "/tmp/qem-e2e-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why `name` is a writable array. It
    // creates the folder with mode 0700, hence the wider permissions set afterwards.
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
    fs::permissions(path_, fs::perms(0755));
}

// Uses the error_code overloads throughout so that a failed cleanup doesn't throw out of a
// destructor.
ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Folders a test made read-only have to be writable again to be emptied
    // by a user other than root.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Has to happen before the increment, which is what opens this folder to descend into it.
        if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms(0755), ignored);
    }
    fs::remove_all(path_, ignored);
}

// Missing parents are created too, but only the last folder gets its mode set explicitly,
// independent of the umask.
fs::path ScratchFolder::Make(const std::string& name) const {
    fs::path folder = path_ / name;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    return folder;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> ListTree(const fs::path& root) {
    std::vector<std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).string();
        // Added before sorting, so a folder comes directly ahead of its own contents: "DEST/" and
        // then "DEST/FILE_ID.DIZ". The sort is needed because directory iteration has no defined
        // order.
        if (entry.is_directory()) name += '/';
        entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// "/tmp/x" becomes "C:\tmp\x". The root has no components, which leaves "C:" at two characters,
// and it then gets its backslash to read "C:\".
std::string DosPath(const fs::path& hostPath) {
    std::string dos = "C:";
    for (const fs::path& part : hostPath.relative_path()) {
        dos += '\\';
        dos += part.string();
    }
    return dos.size() == 2 ? dos + '\\' : dos;
}

std::unique_ptr<qemtest::PtyProgram> StartInstaller(const Start& start) {
    qemtest::SpawnOptions options;
    options.argv =
        start.argv.empty() ? std::vector<std::string>{Sample().installer.string()} : start.argv;
    options.cwd = start.cwd.string();
    options.stdoutPath = start.stdoutPath;
    options.rows = start.rows;
    options.cols = start.cols;
    options.env = start.env;
    // The shell line is on the terminal before the program writes, which is what makes
    // kFirstStartupRow hold; ScreenAtRelease replays the same line.
    options.screenBefore = kShellLine;
    return std::make_unique<qemtest::PtyProgram>(std::move(options));
}

// Returned as a shared constant; the stage screens copy it before they draw.
const TextScreen& Background() {
    static const TextScreen background = [] {
        const std::string manifest = ReadFile(QEM_SAMPLE_MANIFEST);
        return BackgroundWithArt(
            FromSplash(splash::LoadSplash(ManifestSetting(manifest, "splash"))));
    }();
    return background;
}

// The field is 43 cells, columns 37 to 79 of row 8. It is filled first and the text laid over it,
// so the shading remains only behind the text. The blinking lamp marks "user input" as the current
// stage.
TextScreen PromptScreen(const std::string& text) {
    TextScreen screen = Background();
    screen.Put(38, 7, "destination", Attribute(15, 0));
    screen.Fill(37, 8, 43, 0xB0, Attribute(7, 4));
    screen.Put(37, 8, text, Attribute(15, 4));
    PutLamp(screen, 40, 10, 28);
    return screen;
}

TextScreen PanelScreen(const std::string& typed) {
    const SampleRelease& sample = Sample();
    TextScreen screen = PromptScreen(typed);
    // Overwrites the blinking lamp that PromptScreen left with a steady one and moves the blinking
    // on to "validation".
    PutLamp(screen, 40, 10, 12);
    PutLamp(screen, 60, 10, 28);
    const uint8_t panel = Attribute(7, 0);
    screen.Put(47, 14, "releaser: " + sample.releaser, panel);
    screen.Put(47, 15, "date: " + sample.date, panel);
    screen.Put(47, 16, "time: " + sample.time, panel);
    screen.Put(47, 18, "hit a key to start unpacking...", panel);
    return screen;
}

// Starts from the background rather than from PanelScreen, so nothing of the prompt or the release
// panel is expected to remain.
TextScreen EndScreen(const std::vector<std::string>& logRows) {
    TextScreen screen = Background();
    screen.Put(38, 7, "progress      ", Attribute(15, 0));
    screen.Fill(37, 8, 43, ' ', Attribute(15, 0));
    // The pieces of row 8 adjoin: the bar takes columns 43 to 67, "[" is at 68, "100" at 69 to 71
    // and "%]" at 72 and 73.
    screen.Fill(43, 8, 25, 0xB0, Attribute(0, 4));
    screen.Put(68, 8, "[", Attribute(4, 0));
    screen.Put(69, 8, "100", Attribute(12, 0));
    screen.Put(72, 8, "%]", Attribute(4, 0));
    for (int row = 10; row <= 12; ++row) {
        PutLamp(screen, 40, row, 12);
        PutLamp(screen, 60, row, 12);
    }
    // Must follow the loop, which has just set this lamp steady: "done!" is the one stage still
    // blinking at the end.
    PutLamp(screen, 60, 12, 28);
    // The window is rows 14 to 18, columns 47 to 78. Missing log rows stay blank, longer ones are
    // cut to 32 characters and those after the fifth are ignored.
    for (int k = 0; k < 5; ++k) {
        screen.Fill(47, 14 + k, 32, ' ', Attribute(15, 0));
        if (k < static_cast<int>(logRows.size())) {
            screen.Put(47, 14 + k, logRows[k].substr(0, 32), Attribute(15, 0));
        }
    }
    return screen;
}

// Of the five file names the first two have scrolled out of the window by now; an empty row
// separates the rest from the message.
std::vector<std::string> SampleEndLog() {
    // The fifth entry's line has moved up once already when the closing
    // message moves the lines up again.
    return {"FILE_ID.ANS", "FILE_ID.DIZ", "FILE_ID.PCB", "", "done!  press any key to exit! "};
}

// The polling predicate uses a limit of 0, which avoids wording every cell on each try. Only after
// the timeout are the differences computed again with the default limit, from the screen as it is
// then.
testing::AssertionResult WaitForScreen(qemtest::PtyProgram& program, const TextScreen& expected,
                                       qemtest::Millis timeout) {
    if (program.WaitFor(
            [&expected](const qemtest::Screen& s) { return Differences(s, expected, 0).empty(); },
            timeout)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "the screen differs:\n"
           << Describe(Differences(program.screen(), expected)) << program.screen().Dump();
}

// Checks the present state once, without waiting. `column` counts from the left edge of the
// screen, not from the start of the field at column 37.
testing::AssertionResult EditorCursorAt(const qemtest::Screen& screen, int column) {
    if (screen.CursorVisible() && screen.CursorShape() == 2 && screen.CursorRow() == 8 &&
        screen.CursorColumn() == column) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "cursor " << (screen.CursorVisible() ? "shown" : "hidden") << ", shape "
           << screen.CursorShape() << ", at row " << screen.CursorRow() << ", column "
           << screen.CursorColumn() << "; expected an underline at row 8, column " << column;
}

std::unique_ptr<qemtest::Screen> ScreenAtRelease(const std::string& output) {
    if (output.find("\x1b[?1049h") == std::string::npos) return nullptr;
    // Replay stops just before the last switch back to the main screen, since feeding that
    // sequence would replace the picture wanted here. If the program never switched back, `end` is
    // npos and the whole output is replayed.
    size_t end = output.rfind("\x1b[?1049l");
    auto screen = std::make_unique<qemtest::Screen>(kRows, kColumns);
    screen->Feed(kShellLine);
    screen->Feed(std::string_view(output).substr(0, end));
    return screen;
}

void ExpectStartupLines(const qemtest::Screen& screen, int count, const std::string& afterLast) {
    const std::string messages[2] = {"separated installation package archive from executable...",
                                     "file allocation index read..."};
    // There are two messages, so a larger `count` is cut to two; `afterLast` is then not looked
    // for, because no row has k == count - 1.
    for (int k = 0; k < count && k < 2; ++k) {
        const int row = kFirstStartupRow + k;
        const std::string line = messages[k] + (k == count - 1 ? afterLast : "");
        // Compares only the beginning of the row. A mismatch leaves this function at once, as the
        // colour checks below would mean nothing on the wrong text, but the calling test goes on.
        ASSERT_EQ(screen.Row(row).substr(0, line.size()), line) << screen.Dump();
        for (size_t i = 0; i < messages[k].size(); ++i) {
            // Words are split at spaces alone, so the dots after "read" belong to its word and are
            // plain green. The loop ends with the message; the colours of `afterLast` are not
            // checked.
            const bool wordStart = i == 0 || line[i - 1] == ' ';
            const qemtest::Cell cell = screen.At(row, static_cast<int>(i) + 1);
            if (line[i] != ' ') {
                EXPECT_EQ(PcColourOf(cell.fg), wordStart ? 10 : 2)
                    << "row " << row << ", column " << i + 1;
            }
            EXPECT_TRUE(cell.defaultBg) << "row " << row << ", column " << i + 1;
        }
    }
}

// The upper 16 bits of `place` go before the colon and the lower after it: 152 at 0x00F00003 reads
// "Runtime error 152 at 00F0:0003." The number is padded to three digits.
std::string FailureReport(int number, uint32_t place) {
    char report[64];
    snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.\n", number,
             static_cast<unsigned>(place >> 16), static_cast<unsigned>(place & 0xFFFF));
    return report;
}

Outcome RunCommand(const std::vector<std::string>& argv) {
    int pipeFds[2];
    // Close-on-exec removes both pipe ends from the command's process; the copies dup2 makes on 1
    // and 2 don't inherit the flag and stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so the first argument must be a path, and `argv` must not be
        // empty.
        execv(args[0], args.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers inherited
        // from the test process; the caller sees exit code 127.
        _exit(127);
    }
    // While the parent held a write end itself, the read loop would never reach end of file.
    close(pipeFds[1]);
    Outcome outcome{-1, ""};
    char buffer[4096];
    ssize_t n;
    // The output is drained before waiting: a command that filled the pipe would block, and
    // waitpid with it.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        outcome.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // The code stays -1 when fork failed or a signal ended the command.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
    }
    return outcome;
}

// Writes a manifest into `folder` and runs qempack on it. `viewer` goes into a TOML literal
// string, where backslashes need no escaping but a single quote can't occur. `entries` comes last
// because keys after a table header would belong to that table.
fs::path BuildInstaller(const ScratchFolder& folder, const std::string& name,
                        const std::string& viewer, const std::string& entries) {
    const std::string manifestText = ReadFile(QEM_SAMPLE_MANIFEST);
    const fs::path manifest = folder / (name + ".toml");
    WriteFile(manifest,
              "target   = \"host\"\n"
              "releaser = \"TESTERS\"\n"
              "date     = \"28-02-98\"\n"
              "time     = \"02:20\"\n"
              "viewer   = '" +
                  viewer + "'\nsplash   = '" + ManifestSetting(manifestText, "splash") + "'\n" +
                  entries);
    const fs::path installer = folder / (name + ".run");
    Outcome built =
        RunCommand({QEMPACK_EXE, "build", "-q", manifest.string(), "-o", installer.string()});
    if (built.exitCode != 0) throw std::runtime_error("qempack build failed:\n" + built.output);
    fs::permissions(installer, fs::perms(0755));
    return installer;
}

fs::path BuildPackedSample(const ScratchFolder& folder, const std::string& compression) {
    std::string manifest = ReadFile(QEM_SAMPLE_MANIFEST);
    // The setting has to stand ahead of the first entry table to count as a top-level key. In a
    // manifest without "[[entry]]" find gives npos and insert throws std::out_of_range.
    manifest.insert(manifest.find("[[entry]]"), "compression = \"" + compression + "\"\n");
    const fs::path manifestPath = folder / "packed.toml";
    WriteFile(manifestPath, manifest);
    // Both file names are fixed, so each compression under test needs a scratch folder of its own
    // to keep its installer.
    const fs::path installer = folder / "install.run";
    Outcome built =
        RunCommand({QEMPACK_EXE, "build", "-q", manifestPath.string(), "-o", installer.string()});
    if (built.exitCode != 0) throw std::runtime_error("qempack build failed:\n" + built.output);
    return installer;
}

testing::AssertionResult WaitForEditorCursor(qemtest::PtyProgram& program, int column) {
    if (program.WaitFor([column](const qemtest::Screen& s) {
            return static_cast<bool>(EditorCursorAt(s, column));
        })) {
        return testing::AssertionSuccess();
    }
    // Checks once more after the timeout to word the failure; a cursor that has arrived in the
    // meantime still counts as success.
    return EditorCursorAt(program.screen(), column);
}

}  // namespace sample_test
