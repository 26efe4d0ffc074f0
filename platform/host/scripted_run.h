// The installer run without screen or keyboard, as a script starts it
// (--target DIR): the normal stage sequence on the headless console, with
// the keys a user would type given as each stage asks for one, and what the
// stages draw told on standard error. The headless console calls in here
// (console.cpp); nothing in the installer's shared code knows of it.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum class ScriptedOutput : uint8_t {
    kSilent,  // failures alone
    kBar,     // a progress bar, redrawn in place (standard error is a terminal)
    kLines,   // the release panel's facts, then one line per entry installed
};

struct ScriptedRunSettings {
    const char* destination;  // UTF-8, as given; TypeableInEditor must hold for it
    const uint8_t* package;   // the package block, for the names of what is installed
    const char* archiveCopy;  // the archive copy's name in the start directory
    ScriptedOutput output;
    bool runViewer;
};

// The destination field's width: the editor takes no more characters.
constexpr uint8_t kEditorFieldWidth = 43;

// True when typing `text` into the destination editor gives exactly that
// text: each character one the editor takes (a printable CP437
// character), at most the field's width of them. `why` gets the reason
// when not.
bool TypeableInEditor(const char* text, char* why, size_t whyCap);

// Arms the run; the headless console must already be started. Ctrl-C (or
// SIGINT) from then on ends the run at its next console call as
// Ctrl-Break does on the screen (exit code 255).
void StartScriptedRun(const ScriptedRunSettings& settings);

// The headless console ran out of keys: gives the keys the waiting stage
// wants and returns true, or ends the program; false when no scripted run
// is on (the console then fails as it always has).
bool ScriptedKeysWanted();
// Something changed on the headless screen.
void WatchScriptedScreen();
// A noted SIGINT, taken once.
bool TakeScriptedBreak();
// Ends a progress bar's line before anything else is written after it.
void FinishScriptedOutput();
