// What --help and --list tell of the release, on standard output.
#pragma once

#include <stdint.h>

// The release (releaser, date, time, its files and their size) and the
// options.
void WriteHelp(const uint8_t* package, const char* program);
// One line per entry: the size a file has once installed, a tab, and the
// name it gets below the destination ("SUB/NAME.TXT"; a directory ends in
// "/" and has "-" for its size).
void WriteList(const uint8_t* package);
// The options, as the usage lines of --help and of a refused command line.
void WriteUsage(int fd, const char* program);
