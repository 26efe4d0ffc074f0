#include "installer/extraction.h"

#include "installer/directory_stamps.h"
#include "installer/file_stamps.h"
#include "installer/hard_links.h"
#include "installer/links.h"
#include "installer/log_window.h"
#include "installer/package.h"
#include "installer/places.h"
#include "installer/progress.h"
#include "installer/word_form.h"
#include "platform/console.h"
#include "platform/files.h"
#include "textui/screen_helpers.h"

namespace {

constexpr uint16_t kCopyBytes = 4096;

uint8_t copyBuffer[kCopyBytes];

// A file stored in word form gets its stamp once decoded, not here.
void CopyEntryData(FileHandle& archive, const ShortString& name, FileOffset size,
                   const FileStamp& stamp, bool program) {
    FileHandle output;
    BindFile(output, name);
    CreateStamped(output, stamp, kAtExtractCreateFile);
    // A size of 0 leaves an empty file.
    CopyRecords(archive, output, size, copyBuffer, kCopyBytes, kAtExtractRead, kAtExtractWrite);
    if (program) MarkProgram(output);
    CloseFile(output, kAtExtractCloseFile);
    // Its bytes are in place (a word form's decoding reads the file made,
    // not the copy): their room in the archive copy goes back to the disk.
    GiveBackRead(archive, false, kAtExtractGiveBack);
}

// A link's text is read again once every file is in place; here its bytes
// are only passed over, the archive copy being read front to back.
void PassOverEntryData(FileHandle& archive, FileOffset size) {
    FileCount left = static_cast<FileCount>(size);
    while (left > 0) {
        uint16_t chunk = left < kCopyBytes ? static_cast<uint16_t>(left) : kCopyBytes;
        ReadBlock(archive, copyBuffer, chunk, kAtExtractSkipLink);
        left -= chunk;
    }
    GiveBackRead(archive, true, kAtExtractGiveBack);
}

// Whether the file `name`, written in the directory of the entry
// `directory` (empty for the destination itself), is the release's program
// `viewer` ("\DIR\NAME", below the destination). Parts are compared as DOS
// compares names, letters in either case.
bool IsViewer(const ShortString& directory, const ShortString& name, const ShortString& viewer) {
    ShortString path;
    path.length = 0;
    for (uint8_t i = 0; i < directory.length; ++i) {
        const uint8_t c = directory.text[i];
        if (c == '\\' && (path.length == 0 || LastChar(path) == '\\')) continue;
        if (path.length == 0) AppendChar(path, '\\');
        AppendChar(path, c);
    }
    if (LastChar(path) != '\\') AppendChar(path, '\\');
    AppendText(path, name);
    const ShortString upper = UpperText(path);
    const ShortString wanted = UpperText(viewer);
    return upper.length == wanted.length && TextContains(upper, wanted);
}

void EnterDirectoryEntry(const ShortString& name) {
    // Every directory entry is taken from the destination, not from the
    // directory of the entry before it. Below the destination it is entered
    // one part at a time, so that no link on the way leads the release
    // elsewhere unless it is the installing user's own; only the last part
    // is made, as its parents come from entries before it.
    EnterDestination(kAtExtractBackToDestination);
    ShortString part;
    part.length = 0;
    for (uint8_t i = 0; i < name.length; ++i) {
        if (name.text[i] == '\\' && part.length > 0) {
            EnterSubdirectory(part, kAtExtractEnterParent);
            part.length = 0;
        } else if (name.text[i] != '\\') {
            AppendChar(part, name.text[i]);
        }
    }
    FindEntry(part, kAttributeDirectory);
    if (SearchResult() != 0) MakeDir(part, kAtExtractMakeDir);
    EnterSubdirectory(part, kAtExtractEnterDir);
}

}  // namespace

ShortString UpperText(const ShortString& text) {
    ShortString upper;
    AssignText(upper, text);
    for (uint8_t i = 0; i < upper.length; ++i) {
        if (upper.text[i] >= 'a' && upper.text[i] <= 'z') upper.text[i] -= 'a' - 'A';
    }
    return upper;
}

ShortString EntryLine(const ShortString& destination, const ShortString& currentDir,
                      const ShortString& name, uint8_t kind) {
    ShortString line;
    line.length = 0;
    if (kind == kEntryKindDirectory) {
        AssignText(line, name);
        AppendChar(line, '\\');
    } else if (kind == kEntryKindFile || kind == kEntryKindLink) {
        // Drops as many leading characters from both as it takes for the
        // destination's rest to stop occurring in the directory's rest; when
        // the directory lies at or below the destination, that is exactly
        // the destination's text.
        ShortString d = UpperText(destination);
        line = UpperText(currentDir);
        while (d.length > 0 && TextContains(line, d)) {
            DropFirst(line, 1);
            DropFirst(d, 1);
        }
        if (line.length > 0 && line.text[0] == '\\') DropFirst(line, 1);
        if (line.length > 0) AppendChar(line, '\\');
        AppendText(line, name);
    }
    return line;
}

void ExtractAll(const ShortString& destination) {
    ShowLamp(40, 11, 28, 0);
    ShowLamp(60, 11, 28, 0);
    StartProgress();
    OpenLog();
    FileHandle archive;
    BindFile(archive, kArchiveCopyName);
    OpenOwn(archive, 1, kAtExtractOpenArchive);
    RequireRoomForInstall(archive, kAtExtractCheckRoom);
    ShortString savedDir;
    CurrentDir(savedDir, kAtExtractSaveDir);
    EnterDestination(kAtExtractEnterDestination);
    BlankLog();

    // The destination is the platform's expansion, already in the case the
    // platform keeps names in: upper case on DOS, and on the host the case
    // on disk, where an upper-cased copy could name a different directory
    // beside it. It is used as it is.
    ShortString target;
    AssignText(target, destination);
    // Counted in 32 bits: a table of the most entries a package holds,
    // 65535, would wrap a 16-bit count back to its start.
    uint16_t count = EntryCount();
    bool links = false;
    ShortString viewer;
    ViewerName(viewer);
    ShortString directory;
    directory.length = 0;
    StartSecondNames();
    for (uint32_t at = 1; at <= count; ++at) {
        uint16_t entry = static_cast<uint16_t>(at);
        ShortString name;
        EntryName(entry, name);
        uint8_t kind = EntryKind(entry);
        ShortString here;
        CurrentDir(here, kAtExtractLineCurrentDir);
        // Shown before the entry is unpacked, so that after a failure the
        // window's last line names the entry that failed.
        AddLogLine(EntryLine(target, here, name, kind));

        if (kind == kEntryKindDirectory) {
            EnterDirectoryEntry(name);
            AssignText(directory, name);
        } else if (kind == kEntryKindLink) {
            links = true;
            PassOverEntryData(archive, EntrySize(entry));
        } else if (!MadeAsSecondName(entry, name)) {
            const FileStamp stamp = EntryStamp(entry);
            const bool wordForm = LastChar(name) == '_';
            const FileStamp none{kStampNone, false, 0, 0, 0};
            ShortString finalName;
            AssignText(finalName, name);
            if (wordForm) {
                DropLast(finalName);
                AppendChar(finalName, 'C');
            }
            const bool program = IsViewer(directory, finalName, viewer);
            CopyEntryData(archive, name, EntrySize(entry), wordForm ? none : stamp,
                          program && !wordForm);
            if (wordForm) DecodeWordForm(name, finalName, stamp, program);
            KeepIfFirstName(entry);
        }
        AdvanceProgress(entry, count);
    }
    if (links) MakeReleaseLinks(archive);
    StampReleaseDirectories();

    FinishProgress();
    ShortString closing;
    AssignText(closing, "done!  press any key to exit! ");
    CloseLog(closing);
    ShowLamp(40, 12, 12, 0);
    CloseFile(archive, kAtExtractCloseArchive);
    ChangeDir(savedDir, kAtExtractRestoreDir);
    EraseOwn(archive, kAtExtractEraseArchive);
    ShowLamp(40, 11, 12, 0);
    ShowLamp(60, 11, 12, 0);
    ShowLamp(60, 12, 28, 0);
    while (!KeyAvailable()) {
    }
    GetKey();
}
