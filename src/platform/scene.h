// What the game tells the machines of a shared run, which know nothing of
// it: where the run stands, and the players' keys as they are set now.
#pragma once

#include <cstdint>

enum class Scene : std::uint8_t {
    Menus,    // the title, the menu, names, key redefinition, the arena after a game
    Game,     // one game, from its set-up to its last tick
    Winners,  // the winner screen, until its key
};
void SetScene(Scene scene);
Scene CurrentScene();

// The key a player (1..3) has for a role (1 Up, 2 Right, 3 Down, 4 Left,
// 5 Speed, 6 Power) right now, 0 if none. Set once by the game.
using RoleKeyFn = int (*)(int player, int role);
void SetRoleKeys(RoleKeyFn keys);
int RoleKey(int player, int role);

void ResetScene();
