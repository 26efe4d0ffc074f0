// When the console's frames go out, and the frame timer that sends a frame
// held back for the retrace.
#pragma once

// The frame timer, made and deleted with the terminal's signal handlers
// (platform/host/terminal_restore.cpp).
void MakeFrameTimer();
void DeleteFrameTimer();

// What a console call changed goes out within a frame: now when the
// terminal's last frame is a retrace period old, else held for the rest of
// that period and sent by the frame timer (at once where there is none).
void ShowWithinFrame();
// A frame goes out now: nothing is held any more.
void FrameGoesOut();
// A frame went out now: the next one is due a retrace period from now.
void FrameWentOut();
// A fresh start: no frame has gone out and none is held.
void ResetFrameTiming();
