#include "installer/main_sequence.h"

#include "installer/extraction.h"
#include "installer/package.h"
#include "installer/payload.h"
#include "installer/places.h"
#include "installer/progress.h"
#include "installer/release_panel.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/package_bytes.h"
#include "textui/line_editor.h"
#include "textui/palette.h"
#include "textui/screen_helpers.h"

namespace {

constexpr uint8_t kKeyEnter = 13;
constexpr uint8_t kKeyEsc = 27;

// Edited in place by the line editor; after each validation it holds the
// expanded form, which a repeated edit starts from.
ShortString destination;

void WriteStartupLine(const char* text) {
    ShortString line;
    AssignText(line, text);
    WriteHighlighted(line, 2);
}

[[noreturn]] void Abort() {
    // Nothing has changed the current directory yet, so the relative name
    // is the archive copy of the start directory.
    FileHandle archive;
    BindFile(archive, kArchiveCopyName);
    EraseOwn(archive, kAtAbortEraseArchive);
    SavePalette();
    FadeOut();
    SetForeground(15);
    SetBackground(0);
    ClearScreen();
    FadeIn();
    EndProgram(0);
}

// The screen goes up from a copy, since the package block may lie where the
// console cannot read it. The copy lives on the stack only while it is
// needed: kept out of the caller's frame, it takes none of the stack the
// extraction needs later, nor memory the viewer could have.
[[gnu::noinline]] void ShowBackgroundScreen() {
    static_assert(kBackgroundScreenBytes == kTextBufferBytes);
    uint8_t screen[kBackgroundScreenBytes];
    ReadBackgroundScreen(screen);
    CopyToTextBuffer(screen);
}

// True when the destination names an entry or could be made; a root is
// neither, since without its backslash it is a bare drive.
bool AcceptDestination() {
    ShortString expanded;
    ExpandPath(destination, expanded);
    AssignText(destination, expanded);
    if (LastChar(destination) == '\\') DropLast(destination);
    FindEntry(destination, kAttributeDirectory);
    if (SearchResult() != 0) {
        MakeDirUnchecked(destination);
        if (TakeIoResult() != 0) return false;
    }
    // From here on the destination is the directory this names now: what
    // happens at the name later changes nothing the installer does.
    HoldDestination(destination);
    return true;
}

}  // namespace

void InstallerMain() {
    StartConsole();
    RunInstaller();
}

void RunInstaller() {
    SetCursorShape(kCursorHidden);
    SetProgressPosition(43, 8);
    // Until the background screen goes up, output lands on the screen as the
    // installer found it, under whatever was there.
    WriteLineEnd();
    SeparatePayload(PayloadOffset());
    WriteStartupLine("separated installation package archive from executable...");
    WriteLineEnd();
    CheckArchive();
    WriteStartupLine("file allocation index read...");

    SavePalette();
    FadeOut();
    ShowBackgroundScreen();
    FadeIn();

    ShowLamp(40, 10, 28, 0);
    SetForeground(15);
    SetBackground(0);
    MoveCursor(38, 7);
    WriteText("destination");

    KeySet terminators = {};
    AddKey(terminators, kKeyEnter);
    AddKey(terminators, kKeyEsc);
    destination.length = 0;
    do {
        SetCursorShape(kCursorUnderline);
        if (EditLine(37, 8, 43, 7, 15, 4, 176, terminators, kEchoPlain, destination) == kKeyEsc) {
            Abort();
        }
        SetCursorShape(kCursorHidden);
    } while (!AcceptDestination());
    ShowLamp(40, 10, 12, 0);

    ShowReleasePanel();
    ExtractAll(destination);

    SavePalette();
    FadeOut();
    ClearScreen();
    FadeIn();
    // The viewer's exit code is not looked at. One that cannot start is the
    // platform's to tell of (the host ends with the failure report; DOS and
    // windows pass it over), and a release without one ends well. It is the
    // file the extraction wrote, found from the destination it was written
    // into.
    ShortString viewerName;
    ViewerName(viewerName);
    ShortString noArguments;
    noArguments.length = 0;
    // The package is read no more: the viewer gets the memory it took.
    ReleasePackageBytes();
    RunMadeProgram(viewerName, noArguments, kAtRunViewer);
    SetCursorShape(kCursorUnderline);
    EndProgram(0);
}
