#include "platform/shown_name.h"

// DOS names are CP437, as the screen is.
void AppendShownName(ShortString& text, const ShortString& name) {
    AppendText(text, name);
}
