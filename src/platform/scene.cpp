/*
 * Holds the current scene and the game's key callback in one file-local state.
 */
#include "scene.h"

namespace {

struct State {
    Scene scene = Scene::Menus;
    RoleKeyFn role_keys = nullptr;
};
State state;

}  // namespace

void SetScene(Scene scene) { state.scene = scene; }
Scene CurrentScene() { return state.scene; }

void SetRoleKeys(RoleKeyFn keys) { state.role_keys = keys; }

int RoleKey(int player, int role) {
    if (state.role_keys == nullptr || player < 1 || player > 3 || role < 1 || role > 6) return 0;
    const int code = state.role_keys(player, role);
    // A code outside 1..127 counts as no key, so the result fits the 128 bits of HeldKeys.
    return code >= 1 && code <= 127 ? code : 0;
}

// The game sets its key table again at every start.
void ResetScene() { state.scene = Scene::Menus; }
