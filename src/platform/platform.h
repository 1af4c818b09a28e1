// The platform as a whole, for a program entry or a test that runs the game
// more than once in a process, and for a run that goes back to an earlier
// tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Every part of the platform back to its state at start-up: text mode, a
// blank screen, no key held, an empty keyboard buffer. The run's options
// (seed, parameters, recording) are the entry's and stay as they are.
void ResetPlatform();

// Every part of the platform as bytes, appended to out; the same bytes on
// every machine at the same point of a run.
void SavePlatform(std::vector<std::uint8_t>& out);
// The parts from the start of in, as SavePlatform wrote them; the bytes
// taken (0 if in is too short, and nothing changed).
std::size_t LoadPlatform(std::span<const std::uint8_t> in);
