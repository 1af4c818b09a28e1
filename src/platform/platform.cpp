#include "platform.h"

#include "events.h"
#include "graph.h"
#include "heldkeys.h"
#include "keyboard.h"
#include "padkeys.h"
#include "video.h"

void ResetPlatform() {
    ResetVideo();
    ResetGraph();
    ResetEvents();
    ResetHeldKeys();
    ForgetPads();
    ResetKeyboard();
}
