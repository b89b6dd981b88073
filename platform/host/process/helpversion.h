// The host's conventions for a program's arguments that DOS never had: --help and --version (or
// -V), answered before the program touches its terminal or any device.
#pragma once

#include <string_view>

namespace pc {

enum class HostRequest { kNone, kHelp, kVersion };

// The first --help, --version or -V among the arguments (argv[1] on).
HostRequest FindHostRequest(int argc, char** argv);

// Writes the answer to standard output: the help text as given, or "<program> <version>". Returns
// the exit status: 0, or 1 when standard output could not be written.
int AnswerHostRequest(HostRequest request, std::string_view program, std::string_view help);

// The version the build was made with.
std::string_view ProgramVersion();

}  // namespace pc
