/*
 * Finds a help or version request among the arguments and prints its answer to standard output,
 * the version coming from the LUNECHO_VERSION macro.
 */
#include "platform/host/process/helpversion.h"

#include <cstdio>
#include <string>

#ifndef LUNECHO_VERSION
#define LUNECHO_VERSION "0"
#endif

namespace pc {

HostRequest FindHostRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help")
      return HostRequest::kHelp;
    if (argument == "--version" || argument == "-V")
      return HostRequest::kVersion;
  }
  return HostRequest::kNone;
}

int AnswerHostRequest(HostRequest request, std::string_view program, std::string_view help) {
  std::string text;
  if (request == HostRequest::kHelp) {
    text = help;
  } else if (request == HostRequest::kVersion) {
    text = std::string(program) + " " + std::string(ProgramVersion()) + "\n";
  }
  // fwrite may only fill stdio's buffer, so a full disk can first show up in fflush; both must
  // succeed for status 0.
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

std::string_view ProgramVersion() {
  return LUNECHO_VERSION;
}

}  // namespace pc
