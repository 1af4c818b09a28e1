// The platform as a whole, for a program entry or a test that runs the game
// more than once in a process.
#pragma once

// Every part of the platform back to its state at start-up: text mode, a
// blank screen, no key held, an empty keyboard buffer. The run's options
// (seed, parameters, recording) are the entry's and stay as they are.
void ResetPlatform();
