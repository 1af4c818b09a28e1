// Game controllers as keys: a controller's role (1 Up, 2 Right, 3 Down,
// 4 Left, 5 Speed, 6 Power) presses the key its player has for that role.
#pragma once

#include "backend.h"

// The key a player has for a role right now. Set once by the game.
using RoleKeyFn = int (*)(int player, int role);
void SetRoleKeys(RoleKeyFn keys);

// A Pad event: presses or lets go of the player's key.
void TakePad(const backend::Event& ev);
// The controllers hold nothing any more; their keys are let go elsewhere.
void ForgetPads();
