// The expanded memory manager (INT 67h): 16 KB logical pages held by handles, a page frame of four
// physical pages at E000h. Mapping is aliasing: the frame shows the mapped page, and what is
// written through the frame is in that page. The frame is the emulated memory itself, so a
// physical page's bytes are written back to its logical page whenever the mapping changes or the
// page is looked at.
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/dos/dosinternal.h"
#include "platform/dos/dosservices.h"

namespace pc::dos {
namespace {

using Page = std::vector<std::uint8_t>;

struct Mapping {
  std::uint16_t handle = 0;
  std::uint16_t logicalPage = 0;
  bool mapped = false;
};
using PageMap = std::array<Mapping, 4>;

struct EmsHandle {
  std::vector<Page> pages;
  std::optional<PageMap> saved;
};

bool present = false;
int totalPages = 0;
int freePages = 0;
std::map<std::uint16_t, EmsHandle> emsHandles;
PageMap frame;

std::uint32_t FrameAddress(int physicalPage) {
  return LinearAddress(static_cast<std::uint16_t>(kEmsFrameSegment + physicalPage * 0x400), 0);
}

// Writes what the frame shows back to the logical page mapped there.
void WriteBack(int physicalPage) {
  const Mapping& m = frame[static_cast<std::size_t>(physicalPage)];
  if (!m.mapped)
    return;
  auto it = emsHandles.find(m.handle);
  if (it == emsHandles.end() || m.logicalPage >= it->second.pages.size())
    return;
  std::memcpy(it->second.pages[m.logicalPage].data(), MemoryAt(FrameAddress(physicalPage)),
              kEmsPageBytes);
}

void Show(int physicalPage, const Mapping& m) {
  WriteBack(physicalPage);
  frame[static_cast<std::size_t>(physicalPage)] = m;
  std::uint8_t* window = MemoryAt(FrameAddress(physicalPage));
  auto it = m.mapped ? emsHandles.find(m.handle) : emsHandles.end();
  if (it != emsHandles.end() && m.logicalPage < it->second.pages.size())
    std::memcpy(window, it->second.pages[m.logicalPage].data(), kEmsPageBytes);
  else
    std::memset(window, 0xFF, kEmsPageBytes);  // nothing mapped: the bus floats
}

// A call refused before it does anything: with no driver INT 67h leads nowhere (answered as a
// manager that is not working); otherwise an injected fault.
bool Refused(Service service, std::uint8_t& status) {
  if (!present) {
    status = kEmsSoftwareFault;
    return true;
  }
  std::uint16_t code = 0;
  if (!internal::TakeFault(service, code))
    return false;
  status = static_cast<std::uint8_t>(code);
  return true;
}

}  // namespace

namespace internal {

void ResetEms(int pages) {
  present = pages > 0;
  totalPages = pages;
  freePages = pages;
  emsHandles.clear();
  frame = PageMap{};
  if (present)
    for (int p = 0; p < 4; ++p)
      std::memset(MemoryAt(FrameAddress(p)), 0xFF, kEmsPageBytes);
}

bool EmsPresent() {
  return present;
}

}  // namespace internal

// INT 67h function 41h: get the page frame segment.
EmsResult EmsGetPageFrame() {
  EmsResult r;
  if (Refused(Service::EmsGetPageFrame, r.ah))
    return r;
  r.bx = kEmsFrameSegment;
  return r;
}

// INT 67h function 43h: allocate a handle with pages.
EmsResult EmsAllocatePages(std::uint16_t pages) {
  EmsResult r;
  if (Refused(Service::EmsAllocatePages, r.ah))
    return r;
  if (pages == 0) {
    r.ah = kEmsZeroPages;
  } else if (pages > totalPages) {
    r.ah = kEmsMorePagesThanExist;
  } else if (pages > freePages) {
    r.ah = kEmsMorePagesThanFree;
  } else {
    std::uint16_t h = 1;
    while (h < 256 && emsHandles.count(h) != 0)
      ++h;
    if (h == 256) {
      r.ah = kEmsNoMoreHandles;
      return r;
    }
    emsHandles[h].pages.assign(pages, Page(kEmsPageBytes, 0));
    freePages -= pages;
    r.dx = h;
  }
  return r;
}

// INT 67h function 44h: map a logical page of a handle into a physical page of the frame
// (logical page FFFFh unmaps).
std::uint8_t EmsMapHandlePage(std::uint8_t physicalPage, std::uint16_t logicalPage,
                              std::uint16_t handle) {
  std::uint8_t status = 0;
  if (Refused(Service::EmsMapHandlePage, status))
    return status;
  auto it = emsHandles.find(handle);
  if (it == emsHandles.end())
    return kEmsInvalidHandle;
  if (logicalPage != 0xFFFF && logicalPage >= it->second.pages.size())
    return kEmsLogicalPageOutOfRange;
  if (physicalPage > 3)
    return kEmsPhysicalPageInvalid;
  Show(physicalPage, logicalPage == 0xFFFF ? Mapping{} : Mapping{handle, logicalPage, true});
  return 0;
}

// INT 67h function 45h: release a handle and its pages (refused while a page map is saved
// under it, as the manager would lose it).
std::uint8_t EmsDeallocatePages(std::uint16_t handle) {
  std::uint8_t status = 0;
  if (Refused(Service::EmsDeallocatePages, status))
    return status;
  auto it = emsHandles.find(handle);
  if (it == emsHandles.end())
    return kEmsInvalidHandle;
  if (it->second.saved)
    return kEmsSaveRestoreError;
  for (int p = 0; p < 4; ++p)
    if (frame[static_cast<std::size_t>(p)].mapped &&
        frame[static_cast<std::size_t>(p)].handle == handle)
      frame[static_cast<std::size_t>(p)] = Mapping{};  // its bytes go with the page
  freePages += static_cast<int>(it->second.pages.size());
  emsHandles.erase(it);
  return 0;
}

// INT 67h function 47h: save the frame's mapping under a handle (one slot per handle).
std::uint8_t EmsSavePageMap(std::uint16_t handle) {
  std::uint8_t status = 0;
  if (Refused(Service::EmsSavePageMap, status))
    return status;
  auto it = emsHandles.find(handle);
  if (it == emsHandles.end())
    return kEmsInvalidHandle;
  if (it->second.saved)
    return kEmsContextAlreadySaved;
  it->second.saved = frame;
  return 0;
}

// INT 67h function 48h: restore the mapping saved under a handle and free the slot.
std::uint8_t EmsRestorePageMap(std::uint16_t handle) {
  std::uint8_t status = 0;
  if (Refused(Service::EmsRestorePageMap, status))
    return status;
  auto it = emsHandles.find(handle);
  if (it == emsHandles.end())
    return kEmsInvalidHandle;
  if (!it->second.saved)
    return kEmsNoContextSaved;
  const PageMap saved = *it->second.saved;
  it->second.saved.reset();
  for (int p = 0; p < 4; ++p)
    Show(p, saved[static_cast<std::size_t>(p)]);
  return 0;
}

bool EmsDriverInstalled() {
  return present;
}

int EmsFreePages() {
  return freePages;
}

int EmsHandlesInUse() {
  return static_cast<int>(emsHandles.size());
}

std::vector<std::uint8_t> EmsLogicalPage(std::uint16_t handle, std::uint16_t logicalPage) {
  for (int p = 0; p < 4; ++p)
    WriteBack(p);
  auto it = emsHandles.find(handle);
  if (it == emsHandles.end() || logicalPage >= it->second.pages.size())
    return {};
  return it->second.pages[logicalPage];
}

}  // namespace pc::dos
