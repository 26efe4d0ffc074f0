// A path the layer resolved (paths.h), walked again from the current
// directory one part at a time without following any link: what it opens
// is what stands at that very place, whatever links lie beside the way.
#pragma once

#include "platform/place.h"

// Opens `hostPath` (as ResolvePath spelled it, relative or absolute) with
// `flags` for its last part (O_NOFOLLOW added), each directory on the way
// with O_PATH and checked by RequireEnterable (which stops at `at`).
// Returns the descriptor, or -1 with errno set: ELOOP or ENOTDIR where a
// link stands on the way or at the end.
int OpenWithoutLinks(const char* hostPath, int flags, Place at);
