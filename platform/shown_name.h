// A release's own name as the screen shows it. The host and windows keep a
// release's names as its file system had them (UTF-8); the screen is CP437.
#pragma once

#include "platform/short_string.h"

// Appends `name` to `text` in CP437: each character that CP437 has as it is
// (letters with their accents among them), '?' for every other and for each
// byte that is no UTF-8. DOS names are CP437 already and go as they are.
void AppendShownName(ShortString& text, const ShortString& name);
