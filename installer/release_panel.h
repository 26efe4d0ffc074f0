// The release panel: who released the package and when; waits for the key
// that starts the unpacking, then turns the destination area into the
// progress area.
#pragma once

void ShowReleasePanel();
