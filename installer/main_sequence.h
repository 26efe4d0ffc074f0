#pragma once

// The installer's whole run, from the start-up lines to the viewer; never
// returns (every way out ends the program with its exit code).
[[noreturn]] void InstallerMain();
