// The emulated DOS a program runs on: its memory arena, program prefix, environment and image.
#pragma once

namespace pc {

// Lays out the running program in the emulated conventional memory (arena header, prefix,
// environment block, code, data segment, stack and heap) and records the start-up values of the
// interrupt vectors the run-time then hooks. Call once, after InitRuntime and before the program
// touches any data-segment variable.
void StartDosMachine();

}  // namespace pc
