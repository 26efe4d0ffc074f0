// The extraction's progress bar: 25 cells on row 8 from column 43, then a
// percentage field "[...%]" at columns 68..73.
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

// Where the next filled cell goes; the main sequence sets it once at the
// start, AdvanceProgress moves it.
void SetProgressPosition(uint8_t column, uint8_t row);
void GetProgressPosition(uint8_t& column, uint8_t& row);

// Empty bar and field frame at column 43, row 8; no cells drawn yet.
void StartProgress();
// After entry `entry` of `entryCount` is unpacked: the bar grows to
// 25 * entry / entryCount cells (whole part), drawn on from the progress
// position, and the field shows 100 * entry / entryCount.
void AdvanceProgress(uint16_t entry, uint16_t entryCount);
// Fills what is left of the 25 cells and shows "100".
void FinishProgress();

// Decimal text of n, with a leading minus sign when negative.
ShortString IntToText(int32_t n);
void GetCursorPos(uint8_t& column, uint8_t& row);
