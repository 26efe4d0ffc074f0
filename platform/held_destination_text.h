// The destination as held by its text (held_destination_text.cpp).
#pragma once

#include "platform/short_string.h"

// The expanded path HoldDestination was given: "X:\..." on DOS.
extern ShortString gHeldDestination;
