// Starting a program from a descriptor of its file (launch.cpp).
#pragma once

#include "platform/short_string.h"

// Runs the regular file open for reading on `fd` (which this closes), with
// `name` as its own name, the installer's environment and the command tail
// as its one argument when there is one, and waits for it to end. Returns
// 0 when it started, else the host's error number for why it did not.
// With `dir` >= 0 the program starts in that directory, else in the
// current one. It gets standard input, output and error and no other
// descriptor of the installer's; a script gets the one it is read through,
// read-only, which its interpreter needs.
int StartProgram(int fd, const char* name, const ShortString& commandTail, int dir);
