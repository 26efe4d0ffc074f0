// Place numbers of the dos platform's own fail-stop points, those no
// caller's call site names. Module F1h keeps them apart from the
// installer's and from the host platform's.
#pragma once

#include "platform/place.h"

constexpr uint16_t kDosPlatformModule = 0x00F1;
// The memory a packed payload's decoding needs beside the program's own.
constexpr Place kAtDecoderWindow = MakePlace(kDosPlatformModule, 0x0001);
