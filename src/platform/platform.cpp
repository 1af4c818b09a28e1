#include "platform.h"

#include <cstring>

#include "keyboard.h"
#include "parts.h"
#include "scene.h"

PlatformParts parts;

void ResetPlatform() {
    parts = PlatformParts{};
    AllRowsWritten();
    ResetKeyVector();
    ResetScene();
}

void SavePlatform(std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    out.resize(at + sizeof parts);
    std::memcpy(out.data() + at, &parts, sizeof parts);
}

std::size_t LoadPlatform(std::span<const std::uint8_t> in) {
    if (in.size() < sizeof parts) return 0;
    std::memcpy(&parts, in.data(), sizeof parts);
    AllRowsWritten();
    return sizeof parts;
}
