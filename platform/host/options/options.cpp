#include "platform/host/options/options.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "installer/main_sequence.h"
#include "installer/package.h"
#include "platform/failure.h"
#include "platform/host/host_console.h"
#include "platform/host/options/payload_check.h"
#include "platform/host/options/release_info.h"
#include "platform/host/scripted_run.h"

extern "C" const uint8_t qem_package_data[];

namespace {

enum class Action : uint8_t { kNone, kHelp, kList, kCheck, kTarget };

struct CommandLine {
    Action action;
    const char* target;
    bool verbose;
    bool quiet;
    bool runViewer;
};

// The name the user started the program by, for the usage lines.
const char* ProgramName(char** argv) {
    // argv[0] may be null, since whoever starts the program chooses it. A path is cut to its last
    // part, so "/tmp/install.run" gives "install.run".
    const char* name = argv[0] != nullptr ? argv[0] : "install.run";
    const char* slash = strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

[[noreturn]] void Refuse(char** argv, const char* what, const char* detail) {
    fprintf(stderr, "%s: %s%s\n\n", ProgramName(argv), what, detail);
    // WriteUsage writes straight to the descriptor, past stdio's buffer, so the message is pushed
    // out first to stay above the usage text.
    fflush(stderr);
    WriteUsage(STDERR_FILENO, ProgramName(argv));
    EndProgram(2);
}

// Gives false once an action is set, even for the same one again, so "--list --list" is refused
// just like "--list --check".
bool SetAction(CommandLine& line, Action action) {
    if (line.action != Action::kNone) return false;
    line.action = action;
    return true;
}

// Every argument is looked at before anything is done, so that a command
// line with any fault in it changes nothing.
CommandLine Parse(int argc, char** argv) {
    CommandLine line = {Action::kNone, nullptr, false, false, false};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool taken = true;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            taken = SetAction(line, Action::kHelp);
        } else if (strcmp(arg, "--list") == 0) {
            taken = SetAction(line, Action::kList);
        } else if (strcmp(arg, "--check") == 0) {
            taken = SetAction(line, Action::kCheck);
        } else if (strcmp(arg, "--target") == 0) {
            // An option where the directory should be is a forgotten
            // directory; a name that starts so can be given as --target=DIR.
            if (i + 1 >= argc || strncmp(argv[i + 1], "--", 2) == 0) {
                // Only two dashes count as an option here: "--target --quiet" is refused, but
                // "--target -h" takes "-h" as the directory.
                Refuse(argv, "--target needs a directory", "");
            }
            taken = SetAction(line, Action::kTarget);
            // Stepping i past the directory keeps the loop from reading it as an argument of its
            // own. The pointer goes into argv, so nothing is copied or freed.
            line.target = argv[++i];
        } else if (strncmp(arg, "--target=", 9) == 0) {
            taken = SetAction(line, Action::kTarget);
            line.target = arg + 9;
        } else if (strcmp(arg, "--verbose") == 0) {
            line.verbose = true;
        } else if (strcmp(arg, "--quiet") == 0) {
            line.quiet = true;
        } else if (strcmp(arg, "--run-viewer") == 0) {
            line.runViewer = true;
        } else if (strcmp(arg, "--no-window") == 0) {
            // Taken by the start without a terminal, which opens no window
            // then; with the screen or any other option it changes nothing.
        } else {
            Refuse(argv, arg[0] == '-' ? "unknown option " : "unexpected argument ", arg);
        }
        // Checked once for all four actions; `arg` is still the option itself here, not the
        // directory behind it.
        if (!taken) Refuse(argv, "only one of --help, --list, --check and --target: ", arg);
    }
    // Waits until the loop is over because the options may come in any order: "--quiet --target
    // DIR" is as good as the reverse.
    if (line.action != Action::kTarget && (line.verbose || line.quiet || line.runViewer)) {
        Refuse(argv, "--verbose, --quiet and --run-viewer go with --target", "");
    }
    if (line.verbose && line.quiet) Refuse(argv, "--verbose and --quiet exclude each other", "");
    return line;
}

[[noreturn]] void InstallInto(char** argv, const CommandLine& line) {
    char why[160];
    // The scripted run has to be able to enter the directory in the installer's own field, so a
    // name that does not fit there ends with 2 before anything is started.
    if (!TypeableInEditor(line.target, why, sizeof why)) {
        fprintf(stderr, "%s: the destination cannot be typed into the installer's field: it %s\n",
                ProgramName(argv), why);
        EndProgram(2);
    }
    ScriptedRunSettings settings;
    settings.destination = line.target;
    settings.package = qem_package_data;
    settings.archiveCopy = kArchiveCopyName;
    settings.runViewer = line.runViewer;
    // The first match wins, so an explicit option overrides the terminal test; with neither
    // option, a progress bar is drawn only when standard error is a terminal.
    settings.output = line.quiet              ? ScriptedOutput::kSilent
                      : line.verbose          ? ScriptedOutput::kLines
                      : isatty(STDERR_FILENO) ? ScriptedOutput::kBar
                                              : ScriptedOutput::kSilent;
    StartConsoleHeadless();
    StartScriptedRun(settings);
    // This function is declared noreturn, so RunInstaller has to end the program itself.
    RunInstaller();
}

}  // namespace

void TakeOptions(int argc, char** argv) {
    if (argc <= 1) return;
    CommandLine line = Parse(argc, argv);
    switch (line.action) {
        case Action::kHelp:
            if (ReportDamagedBlock(stdout) != 0) {
                fflush(stdout);
                WriteUsage(STDOUT_FILENO, ProgramName(argv));
                EndProgram(0);
            }
            WriteHelp(qem_package_data, ProgramName(argv));
            fflush(stdout);
            EndProgram(0);
        case Action::kList:
            // Names of a table that does not hold together are not the
            // names anything would be installed under.
            if (ReportDamagedBlock(stderr) != 0) EndProgram(1);
            WriteList(qem_package_data);
            fflush(stdout);
            EndProgram(0);
        case Action::kCheck: {
            int code = CheckOwnPayload(qem_package_data);
            fflush(stdout);
            EndProgram(static_cast<uint8_t>(code));
        }
        case Action::kTarget:
            InstallInto(argv, line);
        case Action::kNone:
            break;
    }
}
