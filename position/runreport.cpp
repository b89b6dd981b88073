// Notes on standard error and the receiver hints.
#include "position/runreport.h"

#include <utility>

#include "platform/machine/runtime.h"
#include "platform/machine/showntext.h"

namespace fixloc {

namespace {

// Collects messages while the program runs and writes them to standard error from an exit handler,
// which the first note installs. The functions that examine parameters, or the port's host device,
// put their findings into the same list through Note. Facts about the device come from callbacks
// that SetPortHost stores, so it has to run before the port queries for them to give real answers.
PortHost portHost;
std::vector<std::string> notes;
bool exitHookChained = false;
pc::ExitHandler previousExitHandler = nullptr;

void WriteNotesOnExit() {
  pc::SetExitHandler(previousExitHandler);
  pc::ReleaseTerminal();
  for (const std::string& line : notes)
    pc::WriteErrorLine("fixloc: " + line);
  notes.clear();
}

std::string PortSwitchEffect(std::uint8_t port) {
  if (port == 0)
    return "; it selects no port, so the port cannot be opened";
  return "; it selects COM" + std::to_string(port);
}

}  // namespace

void SetPortHost(PortHost host) {
  portHost = host;
}

// Without a host callback, or outside 1 to 4, the answer is the bare name with named false: port 7
// gives "COM7".
PortFacts DescribePort(int port) {
  // No port 0 exists (a port switch without a digit): nothing on the host stands for it.
  if (portHost.describe == nullptr || port < 1 || port > 4)
    return {"COM" + std::to_string(port), false};
  return portHost.describe(port);
}

void Note(const std::string& line) {
  notes.push_back(line);
  // Hooks once only: a second pass would save WriteNotesOnExit as its own predecessor and lose the
  // earlier handler.
  if (!exitHookChained) {
    exitHookChained = true;
    previousExitHandler = pc::GetExitHandler();
    pc::SetExitHandler(WriteNotesOnExit);
  }
}

std::vector<std::string> TakeNotes() {
  return std::exchange(notes, {});
}

void NoteUnrecognisedParameters(const std::vector<std::string>& parameters, std::uint8_t port) {
  if (parameters.size() > 3) {
    Note(
        "more than three parameters: all of them are ignored, and the position is read from "
        "COM1 without showing or writing it");
    return;
  }
  // The parameter that the port switch takes its number from (the lowest digit wins).
  std::size_t portParameter = parameters.size();
  for (const char digit : {'1', '2', '3', '4'}) {
    for (std::size_t i = 0; i < parameters.size() && portParameter == parameters.size(); ++i)
      if (parameters[i].find(digit) != std::string::npos)
        portParameter = i;
    if (portParameter < parameters.size())
      break;
  }
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string& p = parameters[i];
    if (p == "/D" || p == "/d" || p == "/W" || p == "/w" || p == "-h" || p == "/?")
      continue;
    if (p.size() == 2 && p[0] == '/' && p[1] >= '1' && p[1] <= '4')
      continue;
    std::string line = "unrecognised parameter \"" + pc::ShownText(p, ShownNameLimit) +
                       "\" (the switches are /D, /W and /1 to /4, separated by blanks)";
    if (i == portParameter)
      line += PortSwitchEffect(port);
    Note(line);
  }
}

void NoteOfferedReceivers(int port) {
  const PortFacts facts = DescribePort(port);
  if (facts.named || port < 1 || port > 4)
    return;
  const std::string setting = "FIXLOC_COM" + std::to_string(port);
  const std::vector<std::string> offered = portHost.offeredReceivers != nullptr
                                               ? portHost.offeredReceivers(port)
                                               : std::vector<std::string>{};
  const std::string head = "COM" + std::to_string(port) + " is " +
                           pc::ShownText(facts.source, ShownNameLimit) + ", as no " + setting +
                           " names another device";
  if (offered.empty()) {
    Note(head +
         "; no receiver was found on this machine (none under /dev/serial/by-id, no "
         "/dev/ttyACM* or /dev/ttyUSB*, no gpsd at 127.0.0.1:2947)");
    return;
  }
  Note(head + ". This machine offers:");
  for (const std::string& line : offered)
    Note("  " + pc::ShownText(line, 2 * ShownNameLimit));
}

std::string FileErrorText(int ioError) {
  switch (ioError) {
    case 2:
    case 3:
      return "the directory cannot be found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied (a read-only VHFQTH.DAT, a directory of that name, or a directory "
             "you may not write)";
    case 100:
      return "the disk could not be read or written (an input/output error)";
    case 101:
      return "the disk is full";
    case 150:
      return "the file system is read-only";
    // Other numbers stay visible in the text: 7 gives "I/O error 7".
    default:
      return "I/O error " + std::to_string(ioError);
  }
}

}  // namespace fixloc
