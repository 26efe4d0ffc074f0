// The controlling terminal, as the host console and the rest of the host
// platform share it. All of these are safe to call when the console was
// never started or runs headless: they then do nothing.
#pragma once

// Sends what is still unsent of the screen, then gives the terminal back:
// its termios modes, the normal screen (when the alternate screen was
// taken), a visible cursor and default colours. Idempotent; afterwards
// writes to standard output land on the normal screen, readable.
void ReleaseTerminal();

// Around a child program: LendTerminal hands the terminal over in its normal
// modes (cursor visible, colours reset); TakeBackTerminal restores raw mode
// and redraws the whole screen, since the child may have drawn over it.
void LendTerminal();
void TakeBackTerminal();

// Around the fork() of the child that gets the lent terminal. A signal that
// ends the installer while the child runs is passed on to it, and the
// installer waits a moment for it to end, so that no program is left on the
// terminal after the installer is gone. Such signals are held back from
// BeginChildStart until ChildStarted names the child (0: none was made),
// since the child may well run and be seen before the parent gets past
// fork().
void BeginChildStart();
void ChildStarted(int pid);
