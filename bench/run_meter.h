// What the run meter (run_meter.cpp, loaded with LD_PRELOAD) records about
// one run of a program, in the file it keeps up to date.
#pragma once

#include <stdint.h>

struct RunMeter {
    uint64_t allocations;         // every heap allocation of the process
    uint64_t startupAllocations;  // those made before the meter started: the runtime's
    uint64_t programAllocations;  // those with the main executable's code on the stack
    uint64_t programBytes;
    uint64_t terminalBytes;  // written to a terminal
    uint64_t terminalWrites;
    uint64_t peakRssKib;  // VmHWM as the program ended
    uint64_t ended;       // 1 once the program has ended through exit or _exit
};
