// The console, as the rest of the windows platform shares it. All of these
// are safe to call when the console was never started: they then do
// nothing.
#pragma once

// Sends what is still unsent of the screen, then gives the console back as
// it was found: its modes, its active screen buffer, its colours and cursor.
// Idempotent; afterwards standard output lands where the user reads it.
void ReleaseConsole();

// Around a child program on the same console: LendConsole hands the console
// over in its normal modes; TakeBackConsole takes it again and redraws the
// whole screen, since the child may have drawn over it.
void LendConsole();
void TakeBackConsole();
