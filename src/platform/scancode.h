// Set-1 scan codes of the keys the program treats by name: the PC keyboard's
// own numbering, by the key's position, whatever the layout.
#pragma once

#include <bitset>
#include <cstdint>

constexpr std::uint8_t KeyEsc = 0x01;
constexpr std::uint8_t KeyMinus = 0x0C;
constexpr std::uint8_t KeyBackspace = 0x0E;
constexpr std::uint8_t KeyTab = 0x0F;
constexpr std::uint8_t KeyEnter = 0x1C;
constexpr std::uint8_t KeyCtrl = 0x1D;
constexpr std::uint8_t KeyLShift = 0x2A;
constexpr std::uint8_t KeyComma = 0x33;
constexpr std::uint8_t KeyPeriod = 0x34;
constexpr std::uint8_t KeyRShift = 0x36;
constexpr std::uint8_t KeyAlt = 0x38;
constexpr std::uint8_t KeySpace = 0x39;
constexpr std::uint8_t KeyCapsLock = 0x3A;
constexpr std::uint8_t KeyF1 = 0x3B;
constexpr std::uint8_t KeyF10 = 0x44;
constexpr std::uint8_t KeyNumLock = 0x45;
constexpr std::uint8_t KeyScrollLock = 0x46;
// The cursor block shares its codes with the keypad's digits.
constexpr std::uint8_t KeyHome = 0x47;
constexpr std::uint8_t KeyUp = 0x48;
constexpr std::uint8_t KeyPgUp = 0x49;
constexpr std::uint8_t KeyKeypadMinus = 0x4A;
constexpr std::uint8_t KeyLeft = 0x4B;
constexpr std::uint8_t KeyKeypadCentre = 0x4C;
constexpr std::uint8_t KeyRight = 0x4D;
constexpr std::uint8_t KeyKeypadPlus = 0x4E;
constexpr std::uint8_t KeyEnd = 0x4F;
constexpr std::uint8_t KeyDown = 0x50;
constexpr std::uint8_t KeyPgDn = 0x51;
constexpr std::uint8_t KeyInsert = 0x52;
constexpr std::uint8_t KeyDelete = 0x53;
constexpr std::uint8_t KeyF11 = 0x57;
constexpr std::uint8_t KeyF12 = 0x58;

// Keys held down, by scan code.
using HeldKeys = std::bitset<128>;

// Either Shift key is held.
inline bool ShiftHeld(const HeldKeys& held) { return held.test(KeyLShift) || held.test(KeyRShift); }
