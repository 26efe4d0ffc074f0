// The release's directories get their modes and times last: a directory
// made read-only (0500) must still take its files, and every file, link or
// second name made in a directory moves its time on.
#pragma once

// From the held destination, in reverse table order, so that a directory
// below another gets its mode while the one above can still be entered.
// Nothing when the package keeps no directories' stamps.
void StampReleaseDirectories();
