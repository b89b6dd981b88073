// The emulated expanded memory manager: pages, frame aliasing, page maps, status codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/dos/dosmachine.h"
#include "platform/dos/dosservices.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/process/programs.h"
#include "platform/machine/memory.h"

namespace {

namespace dos = pc::dos;

// Each physical page is a window of 0x400 paragraphs, 16384 bytes, in the frame, so page 3 begins
// 0xC00 paragraphs above page 0. The argument is not checked: 4 would give an address just past
// the last window.
std::uint32_t Frame(int physicalPage) {
  return pc::LinearAddress(static_cast<std::uint16_t>(dos::kEmsFrameSegment + physicalPage * 0x400),
                           0);
}

class Ems : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count has to be set before the start, which is when the pool of pages is made. With
    // eight pages the expected free counts and refusals below follow.
    pc::SetEmsPagesForNextStart(8);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  }
  // Withdraws the override, so that a later start goes by its settings again.
  void TearDown() override { pc::SetEmsPagesForNextStart(-1); }
};

TEST_F(Ems, WritingThroughTheFrameChangesTheMappedPage) {
  EXPECT_EQ(dos::EmsGetPageFrame().bx, dos::kEmsFrameSegment);
  const dos::EmsResult a = dos::EmsAllocatePages(2);
  ASSERT_EQ(a.ah, 0);
  EXPECT_EQ(dos::EmsFreePages(), 6);
  // Logical page 1, not 0, goes into window 0, so a mapping that ignored the logical number would
  // show up below.
  ASSERT_EQ(dos::EmsMapHandlePage(0, 1, a.dx), 0);
  pc::WriteByte(Frame(0), 0xAB);
  // The first and the last byte together show that the whole page is mapped and not just its
  // beginning.
  pc::WriteByte(Frame(0) + dos::kEmsPageBytes - 1, 0xCD);
  // Mapping another page into the same window must not lose what was written to page 1; the same
  // bytes have to turn up again in window 3.
  ASSERT_EQ(dos::EmsMapHandlePage(0, 0, a.dx), 0);
  EXPECT_EQ(pc::ReadByte(Frame(0)), 0);  // page 0 is still empty
  ASSERT_EQ(dos::EmsMapHandlePage(3, 1, a.dx), 0);
  EXPECT_EQ(pc::ReadByte(Frame(3)), 0xAB);
  EXPECT_EQ(pc::ReadByte(Frame(3) + dos::kEmsPageBytes - 1), 0xCD);
  EXPECT_EQ(dos::EmsLogicalPage(a.dx, 1)[0], 0xAB);
  // The page is still mapped in window 3 here. A live mapping does not hinder the release; a saved
  // map does, as the next test shows.
  EXPECT_EQ(dos::EmsDeallocatePages(a.dx), 0);
  EXPECT_EQ(dos::EmsFreePages(), 8);
  EXPECT_EQ(dos::EmsHandlesInUse(), 0);
}

TEST_F(Ems, SaveAndRestorePageMap) {
  const std::uint16_t h = dos::EmsAllocatePages(2).dx;
  const std::uint16_t other = dos::EmsAllocatePages(1).dx;
  ASSERT_EQ(dos::EmsMapHandlePage(0, 0, other), 0);
  pc::WriteByte(Frame(0), 0x77);
  // The map is saved under h although the page in the window belongs to the other handle: the
  // handle names the save and does not limit it to its own pages.
  ASSERT_EQ(dos::EmsSavePageMap(h), 0);
  // A handle holds one saved map at a time, and the refused second save leaves the first in place
  // for the restore below.
  EXPECT_EQ(dos::EmsSavePageMap(h), dos::kEmsContextAlreadySaved);
  ASSERT_EQ(dos::EmsMapHandlePage(0, 1, h), 0);
  pc::WriteByte(Frame(0), 0x99);
  EXPECT_EQ(dos::EmsDeallocatePages(h), dos::kEmsSaveRestoreError);  // map still saved
  ASSERT_EQ(dos::EmsRestorePageMap(h), 0);
  EXPECT_EQ(pc::ReadByte(Frame(0)), 0x77);  // the other handle's page is back
  EXPECT_EQ(dos::EmsLogicalPage(h, 1)[0], 0x99);
  // The restore used up the saved map, so a second one finds nothing.
  EXPECT_EQ(dos::EmsRestorePageMap(h), dos::kEmsNoContextSaved);
}

TEST_F(Ems, StatusCodes) {
  const std::uint16_t h = dos::EmsAllocatePages(2).dx;
  // The calls run while the table is built, in the order listed, with h holding two of the eight
  // pages. Asking for 9 exceeds the total, while 7 is within the total but above the 6 free, which
  // gives the other code. The handle has logical pages 0 and 1, so 2 is the first one outside it.
  struct Case {
    const char* what;
    std::uint8_t status, expected;
  } cases[] = {
      {"zero pages", dos::EmsAllocatePages(0).ah, dos::kEmsZeroPages},
      {"more than exist", dos::EmsAllocatePages(9).ah, dos::kEmsMorePagesThanExist},
      {"more than free", dos::EmsAllocatePages(7).ah, dos::kEmsMorePagesThanFree},
      {"map unknown handle", dos::EmsMapHandlePage(0, 0, 99), dos::kEmsInvalidHandle},
      {"map beyond the handle", dos::EmsMapHandlePage(0, 2, h), dos::kEmsLogicalPageOutOfRange},
      {"map physical page 4", dos::EmsMapHandlePage(4, 0, h), dos::kEmsPhysicalPageInvalid},
      {"free unknown handle", dos::EmsDeallocatePages(99), dos::kEmsInvalidHandle},
      {"save unknown handle", dos::EmsSavePageMap(99), dos::kEmsInvalidHandle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status, c.expected);
  }
}

TEST_F(Ems, PagesComeFromTheSettingAndZeroMeansNoDriver) {
  pc::SetEmsPagesForNextStart(-1);
  // Text made of digits alone counts as a number and is capped at 2048, even when it is too long
  // for an integer. Empty text, a sign, a blank, a hexadecimal prefix or a word gives the default
  // of 256. Only "0" removes the driver.
  struct Case {
    const char* value;
    bool driver;
    int pages;
  } cases[] = {{"0", false, 0},
               {"3", true, 3},
               {"", true, 256},
               {"lots", true, 256},
               {"-0", true, 256},
               {"+3", true, 256},
               {" 3", true, 256},
               {"3 ", true, 256},
               {"0x10", true, 256},
               {"5000", true, 2048},
               {"99999999999999999999", true, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms(), {c.value, ""});
    EXPECT_EQ(dos::EmsDriverInstalled(), c.driver);
    EXPECT_EQ(dos::EmsFreePages(), c.pages);
  }
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms(), {"0", ""});
  EXPECT_NE(dos::EmsAllocatePages(1).ah, 0);
  // The entry file takes the settings from the environment, unset being empty.
  setenv("LUNECHO_EMS_PAGES", "12", 1);
  setenv("LUNECHO_DOS_FAULTS", "read:1:5", 1);
  // The values come back as plain text, not yet parsed. They are compared after the variables are
  // gone, so they must not depend on the environment any more.
  const pc::DosSettings given = pc::DosSettingsFromEnvironment();
  unsetenv("LUNECHO_EMS_PAGES");
  unsetenv("LUNECHO_DOS_FAULTS");
  EXPECT_EQ(given.emsPages, "12");
  EXPECT_EQ(given.faults, "read:1:5");
  const pc::DosSettings unset = pc::DosSettingsFromEnvironment();
  EXPECT_EQ(unset.emsPages, "");
  EXPECT_EQ(unset.faults, "");
}

}  // namespace
