#pragma once

// The installer's whole run, from the start-up lines to the viewer; never
// returns (every way out ends the program with its exit code).
[[noreturn]] void InstallerMain();

// The run after the console has been started: what InstallerMain does once
// StartConsole has returned. Tests start a headless console and call this.
[[noreturn]] void RunInstaller();
