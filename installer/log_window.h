// The extraction's log window: five lines at rows 14..18, columns 47..78,
// listing the package entries as they are unpacked.
#pragma once

#include "platform/short_string.h"

// Empties the five lines; the next text goes to line 1. Draws nothing.
void OpenLog();
// Blanks the window's rows in white on black.
void BlankLog();
// Stores the text (cut to 78 characters) in the next line and redraws; once
// all five lines are used, the lines move up one, undrawn until the next
// redraw.
void AddLogLine(const ShortString& text);
// Moves the lines up one, puts the message in line 5, blanks and redraws.
void CloseLog(const ShortString& message);
