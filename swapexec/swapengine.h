// The swap-and-execute engine (the names other modules call; the rest is the engine's own).
#pragma once

#include <string>

namespace lunecho {

// Chains the engine's exit handler into the run-time's exit chain. Run once at start-up, before
// the main program body.
void InstallReleaseOnExit();

// Runs the program at path with the command line while the image is swapped out.
void RunWithSwapOut(const std::string& path, const std::string& commandLine, bool& success);

}  // namespace lunecho
