// Game controllers as keys: a controller's role (1 Up, 2 Right, 3 Down,
// 4 Left, 5 Speed, 6 Power) presses the key its player has for that role.
#pragma once

#include "backend.h"
#include "scene.h"  // SetRoleKeys

// A Pad event: presses or lets go of the player's key.
void TakePad(const backend::Event& ev);
// The controllers hold nothing any more; their keys are let go elsewhere.
void ForgetPads();
