// Run-time services: random numbers, the command line, conversions, the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Seeds from the time of day, or from a fixed seed when one was given.
void Randomize();
void SetFixedSeed(std::uint64_t seed);
std::uint64_t CurrentSeed();
double Random();  // 0 <= r < 1
// The 32 bits a Random() is made of: the sequence of the standard mt19937.
std::uint32_t RandomBits();

// The game's own parameters (the options already taken out).
void SetParams(std::vector<std::string> params);
int ParamCount();
// How the players named BLIXO steer (--pilot): "" the game's own pilot, else
// the option's text, which the game reads.
void SetPilotOption(std::string text);
const std::string& PilotOption();
std::string ParamStr(int i);  // 1-based; "" when missing

// Text to number: leading blanks, optional sign, decimal digits or '$' and hex
// digits to the end; 32 bits. On error value 0 and code the 1-based position
// of the first bad character; code 0 on success.
void Val(std::string_view s, std::int32_t& value, std::int16_t& code);
std::string Str(long n);
char UpCase(char c);

// Ends the program with the exit code (unwinds to the program's entry).
struct ProgramEnd {
    int code;
};
[[noreturn]] void Halt(int code);
