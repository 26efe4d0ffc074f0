// The decoder's window as a plain array, checked on every access.
#pragma once

// Whether the window is open: the decoder gives it back when a stream ends.
bool WindowIsOpen();
