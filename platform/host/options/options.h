// The host installer's command line. With no arguments the installer runs
// on its screen exactly as on DOS; options are for people who start it
// from a script: what the release is, its file table, a check of its
// payload, and an install into a named directory without screen or keys.
#pragma once

// Returns only when there are no arguments; otherwise carries out the
// options and ends the program (exit 2 for a command line it refuses,
// before anything is written).
void TakeOptions(int argc, char** argv);
