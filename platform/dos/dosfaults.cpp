// Injected faults of the DOS and EMS services: their bookkeeping, and the faults setting, which
// sets them for a whole run of a program.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dosinternal.h"
#include "platform/dos/dosservices.h"
#include "platform/machine/textparts.h"

namespace pc::dos {
namespace {

struct Fault {
  int callsLeft;
  std::uint16_t code;
};
std::array<std::vector<Fault>, static_cast<std::size_t>(dos::Service::kCount)> faults;
std::array<int, static_cast<std::size_t>(dos::Service::kCount)> callCounts{};

// A fault makes the call fail: a code that would read as success is a general failure instead.
std::uint16_t FailureCode(Service service, std::uint16_t code) {
  switch (service) {
    case Service::GetCurrentDrive:  // the drive it reports
    case Service::ParseFileName:    // the code is not used
    case Service::GetFreeDiskSpace:
      return code;
    case Service::EmsGetPageFrame:
    case Service::EmsAllocatePages:
    case Service::EmsMapHandlePage:
    case Service::EmsDeallocatePages:
    case Service::EmsSavePageMap:
    case Service::EmsRestorePageMap:
      return (code & 0xFF) == 0 ? kEmsSoftwareFault : code;  // the status is AH alone
    default:
      return code == 0 ? kAccessDenied : code;
  }
}

}  // namespace

namespace internal {

// A number written whole, in decimal or (where hex is allowed) as 0x and hex digits, no sign
// or blank, and at most max.
bool ParseWhole(const std::string& text, bool hexAllowed, unsigned long max, unsigned long& value) {
  const bool hex =
      hexAllowed && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [hex](char c) {
        return (hex ? std::isxdigit(static_cast<unsigned char>(c))
                    : std::isdigit(static_cast<unsigned char>(c))) != 0;
      }))
    return false;
  value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);  // ULONG_MAX when too large
  return value <= max;
}

// Faults for a whole program run, "service:n:code" separated by commas (code decimal or 0x hex;
// "short" for a short read or write), e.g. "read:1:5,resize:2:8".
void InjectFaults(const std::string& items) {
  static constexpr struct {
    const char* name;
    dos::Service service;
  } kNames[] = {
      {"drive", dos::Service::GetCurrentDrive},
      {"parse", dos::Service::ParseFileName},
      {"space", dos::Service::GetFreeDiskSpace},
      {"create", dos::Service::CreateFile},
      {"open", dos::Service::OpenFile},
      {"close", dos::Service::CloseHandle},
      {"read", dos::Service::ReadHandle},
      {"write", dos::Service::WriteHandle},
      {"delete", dos::Service::DeleteFile},
      {"seek", dos::Service::MoveFilePointer},
      {"attributes", dos::Service::FileAttributes},
      {"dup", dos::Service::DuplicateHandle},
      {"resize", dos::Service::ResizeMemoryBlock},
      {"exec", dos::Service::LoadAndExecute},
      {"emsframe", dos::Service::EmsGetPageFrame},
      {"emsalloc", dos::Service::EmsAllocatePages},
      {"emsmap", dos::Service::EmsMapHandlePage},
      {"emsfree", dos::Service::EmsDeallocatePages},
      {"emssave", dos::Service::EmsSavePageMap},
      {"emsrestore", dos::Service::EmsRestorePageMap},
  };
  pc::ForEachPart(items, ',', [](std::string_view view) {
    const std::string item(view);
    const std::size_t c1 = item.find(':');
    const std::size_t c2 = c1 == std::string::npos ? c1 : item.find(':', c1 + 1);
    if (c2 == std::string::npos)
      return;
    const std::string name = item.substr(0, c1);
    const std::string codeText = item.substr(c2 + 1);
    unsigned long nth = 0;
    unsigned long code = dos::kShortTransfer;
    // An item that does not parse whole is dropped, never half taken.
    if (!ParseWhole(item.substr(c1 + 1, c2 - c1 - 1), false, 1000000, nth) || nth == 0 ||
        (codeText != "short" && !ParseWhole(codeText, true, 0xFFFF, code)))
      return;
    for (const auto& n : kNames)
      if (name == n.name)
        dos::FailServiceCall(n.service, static_cast<int>(nth), static_cast<std::uint16_t>(code));
  });
}

bool TakeFault(Service service, std::uint16_t& code) {
  const auto s = static_cast<std::size_t>(service);
  ++callCounts[s];
  bool fired = false;
  for (Fault& f : faults[s]) {
    if (--f.callsLeft == 0) {
      code = f.code;
      fired = true;
    }
  }
  std::erase_if(faults[s], [](const Fault& f) { return f.callsLeft <= 0; });
  return fired;
}

void ResetFaults() {
  for (auto& f : faults)
    f.clear();
  callCounts.fill(0);
}

}  // namespace internal

void FailServiceCall(Service service, int nthCall, std::uint16_t code) {
  if (nthCall >= 1)
    faults[static_cast<std::size_t>(service)].push_back(Fault{nthCall, FailureCode(service, code)});
}

int ServiceCallCount(Service service) {
  return callCounts[static_cast<std::size_t>(service)];
}

}  // namespace pc::dos
