// The console unit as the game calls it: the 80 x 25 text screen, the
// keyboard buffer, the speaker and the delay (textscreen.h, events.h), and
// which keys the game controllers press (padkeys.h).
#pragma once

#include "events.h"
#include "padkeys.h"
#include "textscreen.h"
