// The emulated DOS: program image and arena, memory block resizing, FCB parsing, free disk space,
// fault injection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/dos/dosmachine.h"
#include "platform/dos/dosservices.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/process/programs.h"
#include "platform/machine/cpu.h"
#include "platform/machine/dataseg.h"
#include "platform/machine/memory.h"
#include "platform/machine/runtime.h"

namespace {

namespace dos = pc::dos;

// Texts for the services live in free conventional memory, far above the program.
constexpr pc::FarPtr kScratch{0, 0x9000};

// Copies the text with its closing zero and returns its address for use in a service call. A
// second text at the default address replaces the first.
pc::FarPtr PutText(const std::string& s, pc::FarPtr at = kScratch) {
  std::memcpy(pc::MemoryAt(at), s.c_str(), s.size() + 1);
  return at;
}

// The length is given, so zero bytes inside the range are kept and can be compared.
std::string Bytes(std::uint32_t linear, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(pc::MemoryAt(linear)), n);
}

std::uint32_t Linear(pc::FarPtr p) {
  return pc::LinearAddress(p);
}

class DosMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before the start, which copies the host's environment into the DOS environment
    // block.
    setenv("LUNECHO_TEST_MARK", "present", 1);
    // A start keeps the interrupt vectors it finds, so without this reset a test would inherit
    // those of the machine before it.
    pc::ResetCpu();
    pc::SetEmsPagesForNextStart(4);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  }
};

TEST_F(DosMachine, ArenaChainsEnvironmentProgramAndFreeMemoryToTheTop) {
  const auto& l = pc::Layout();
  // An arena header takes the one paragraph below its block: a type byte, the owner at offset 1
  // and the size in paragraphs at offset 3. Type M means that another block follows, and Z marks
  // the last.
  auto header = [](std::uint16_t seg) {
    return pc::LinearAddress(static_cast<std::uint16_t>(seg - 1), 0);
  };
  const std::uint32_t env = header(l.environmentSegment);
  EXPECT_EQ(pc::ReadByte(env), 'M');
  // The block's segment plus its size is the next header, and one more paragraph leads to the next
  // block. The same sum is used for the free block below.
  EXPECT_EQ(l.environmentSegment + pc::ReadWord(env + 3) + 1, l.prefixSegment);
  const std::uint32_t prog = header(l.prefixSegment);
  EXPECT_EQ(pc::ReadByte(prog), 'M');
  EXPECT_EQ(pc::ReadWord(prog + 1), l.prefixSegment);
  const std::uint16_t size = pc::ReadWord(prog + 3);
  EXPECT_EQ(l.prefixSegment + size, l.heapEnd.segment);
  const std::uint32_t rest = header(static_cast<std::uint16_t>(l.prefixSegment + size + 1));
  EXPECT_EQ(pc::ReadByte(rest), 'Z');
  EXPECT_EQ(pc::ReadWord(rest + 1), 0);
  EXPECT_EQ(l.prefixSegment + size + 1 + pc::ReadWord(rest + 3), pc::kTopOfMemorySegment);
  // The prefix: INT 20h, top of the block, the environment segment at 2Ch.
  const std::uint32_t psp = pc::LinearAddress(l.prefixSegment, 0);
  // The instruction's bytes are CD 20, which read as 0x20CD because a word has its low byte first.
  EXPECT_EQ(pc::ReadWord(psp), 0x20CD);
  EXPECT_EQ(pc::ReadWord(psp + 2), l.prefixSegment + size);
  EXPECT_EQ(pc::ReadWord(psp + 0x2C), l.environmentSegment);
}

TEST_F(DosMachine, EnvironmentBlockHoldsTheHostEnvironmentThenTheProgramPath) {
  const std::uint32_t base = pc::LinearAddress(pc::Layout().environmentSegment, 0);
  std::uint32_t at = 0;
  bool found = false;
  // The strings follow one another, each ended by a zero, and an empty string ends the list. The
  // index stops on that last zero.
  while (pc::ReadByte(base + at) != 0) {
    const std::string s(reinterpret_cast<const char*>(pc::MemoryAt(base + at)));
    found = found || s == "LUNECHO_TEST_MARK=present";
    at += static_cast<std::uint32_t>(s.size()) + 1;
  }
  EXPECT_TRUE(found);
  // Behind the closing zero come a word with the number of strings that follow, 1, and then the
  // path. If the list were only "A=1", the index would stop at 4, with the count at 5 and the path
  // at 7.
  EXPECT_EQ(pc::ReadWord(base + at + 1), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pc::MemoryAt(base + at + 3))),
            pc::ProgramPath());
}

TEST_F(DosMachine, ImageOrderAndResidentSizes) {
  const auto& l = pc::Layout();
  const std::uint32_t psp = pc::LinearAddress(l.prefixSegment, 0);
  EXPECT_LT(Linear(l.engineCode), Linear(l.engineResidentData));
  EXPECT_EQ(Linear(l.engineResidentData) + pc::kEngineResidentDataBytes, Linear(l.runSwapped));
  EXPECT_LT(Linear(l.runSwapped), Linear(l.swapBoundary));
  EXPECT_LT(Linear(l.swapBoundary) - psp, 10u * 1024);                  // resident part
  EXPECT_LT(Linear(l.swapBoundary) - Linear(l.engineCode), 2u * 1024);  // engine's part
  // Data segment, then the stack, then the heap, all above the boundary.
  EXPECT_LT(Linear(l.swapBoundary), pc::LinearAddress(pc::kDataSegment, 0));
  EXPECT_GE(pc::LinearAddress(l.stackSegment, 0),
            pc::LinearAddress(pc::kDataSegment, pc::DataSegmentEnd()));
  // The heap begins exactly where the stack's bytes end, so the two areas neither overlap nor
  // leave a gap.
  EXPECT_EQ(Linear(l.heapOrg), pc::LinearAddress(l.stackSegment, pc::kStackBytes));
  EXPECT_EQ(Linear(l.heapEnd) - Linear(l.heapOrg), pc::kHeapBytes);
  EXPECT_EQ(pc::HeapTopInUse(), l.heapOrg);
  EXPECT_EQ(pc::Registers().ss, l.stackSegment);
  // The stack grows downwards, so an empty stack has its pointer at the full size and the first
  // push goes just below it.
  EXPECT_EQ(pc::Registers().sp, pc::kStackBytes);
}

TEST_F(DosMachine, RuntimeHoldsStartupVectorsAndHooksItsOwnInTheImage) {
  const auto& l = pc::Layout();
  // Addresses from the swap boundary up to, but not including, the data segment count as the
  // image's code in this test.
  const std::uint32_t from = Linear(l.swapBoundary), to = pc::LinearAddress(pc::kDataSegment, 0);
  auto inImageCode = [&](pc::CodeAddress a) {
    // A code address holds the segment in its upper 16 bits and the offset in its lower 16.
    const std::uint32_t linear = pc::LinearAddress(static_cast<std::uint16_t>(a >> 16),
                                                   static_cast<std::uint16_t>(a & 0xFFFF));
    return linear >= from && linear < to;
  };
  for (int i = 0; i < pc::kSavedVectorCount; ++i) {
    const std::uint8_t v = pc::kSavedVectorNumbers[i];
    SCOPED_TRACE(static_cast<int>(v));
    EXPECT_NE(pc::SavedVectors()[i], 0u);
    EXPECT_FALSE(inImageCode(pc::SavedVectors()[i]));
    // Vectors 1Bh and 21h are saved but left as they were, so they still equal their saved values.
    // The other saved vectors must now lead into the image.
    const bool hooked = v != 0x1B && v != 0x21;
    EXPECT_EQ(inImageCode(pc::GetVector(v)), hooked);
    EXPECT_EQ(pc::GetVector(v) == pc::SavedVectors()[i], !hooked);
  }
}

TEST_F(DosMachine, VectorsSetBeforeStartAreKept) {
  // The fixture has already started a machine, so the vectors are reset first and the vector is
  // then set ahead of a second start.
  pc::ResetCpu();
  pc::SetVector(0x1B, pc::MakeCodeAddress(0x1234, 0x5678));
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  EXPECT_EQ(pc::GetVector(0x1B), pc::MakeCodeAddress(0x1234, 0x5678));
  // Entry 2 of the saved vectors belongs to 1Bh, so a change to the order of that table has to be
  // followed here.
  EXPECT_EQ(pc::SavedVectors()[2], pc::MakeCodeAddress(0x1234, 0x5678));
}

TEST_F(DosMachine, ResizeShrinksGrowsAndRefusesWhenMemoryAboveIsInUse) {
  const std::uint16_t psp = pc::Layout().prefixSegment;
  const std::uint32_t header = pc::LinearAddress(static_cast<std::uint16_t>(psp - 1), 0);
  // The size at the start is kept so that the later grow can ask for exactly what the block had
  // before.
  const std::uint16_t full = pc::ReadWord(header + 3);
  dos::ResizeResult r = dos::ResizeMemoryBlock(psp, 0x100);
  ASSERT_FALSE(r.carry);
  EXPECT_EQ(r.ax, psp);
  EXPECT_EQ(pc::ReadWord(header + 3), 0x100);
  // The split-off rest is one free block up to the top.
  const std::uint32_t rest = pc::LinearAddress(static_cast<std::uint16_t>(psp + 0x100), 0);
  EXPECT_EQ(pc::ReadByte(rest), 'Z');
  EXPECT_EQ(pc::ReadWord(rest + 1), 0);
  // Growing takes in the free block above, which works only because that block has no owner.
  EXPECT_FALSE(dos::ResizeMemoryBlock(psp, full).carry);
  EXPECT_EQ(pc::ReadWord(header + 3), full);

  // Another program's block right above: a grow cannot pass it.
  ASSERT_FALSE(dos::ResizeMemoryBlock(psp, 0x100).carry);
  // A nonzero owner makes the block above count as used.
  pc::WriteWord(rest + 1, 0x2222);
  r = dos::ResizeMemoryBlock(psp, full);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, dos::kInsufficientMemory);
  // On failure bx tells the largest size the block could have. With a used block right above, that
  // is its present size.
  EXPECT_EQ(r.bx, 0x100);

  // Zero is neither M nor Z, so the chain can no longer be followed. This comes last because it
  // ruins the arena for further calls.
  pc::WriteByte(header, 0);  // a trashed arena
  EXPECT_EQ(dos::ResizeMemoryBlock(psp, full).ax, dos::kArenaTrashed);
}

struct ParseCase {
  const char* text;
  std::uint8_t al;
  std::uint8_t drive;
  const char* name11;  // name and extension fields
  // How far the returned pointer has moved from the start of the text, skipped characters
  // included.
  int consumed;
};

TEST_F(DosMachine, ParseFileNameIntoFcb) {
  // In "  foo.txt bar" two blanks and seven characters are passed, which makes 9.
  // "verylongname.text" passes all 17 characters although only eight and three are kept, and the
  // slash ends it. A star fills the rest of its field with question marks, and al is then 1. For a
  // drive that does not exist al is FFh, yet the name is still parsed.
  const ParseCase cases[] = {
      {"\r", 0x00, 0, "           ", 0},     {"  foo.txt bar", 0x00, 0, "FOO     TXT", 9},
      {";Name", 0x00, 0, "NAME       ", 5},  {"c:*.d", 0x01, 3, "????????D  ", 5},
      {"a:x", 0xFF, 1, "X          ", 3},    {"verylongname.text/x", 0x00, 0, "VERYLONGTEX", 17},
      {"q?.bat", 0x01, 0, "Q?      BAT", 6},
  };
  const pc::FarPtr fcb{0x0100, 0x9000};
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The pattern shows bytes that the parser failed to write. It has to fill the drive, the name
    // padded with blanks, and four zero bytes after it.
    std::memset(pc::MemoryAt(fcb), 0x55, 16);
    const pc::FarPtr text = PutText(c.text);
    // Control value 1 lets the parser skip a leading separator, as in ";Name", where five
    // characters are passed for a name of four.
    const dos::ParseResult r = dos::ParseFileName(0x01, text, fcb);
    EXPECT_EQ(r.al, c.al);
    EXPECT_EQ(pc::ReadByte(Linear(fcb)), c.drive);
    EXPECT_EQ(Bytes(Linear(fcb) + 1, 11), c.name11);
    EXPECT_EQ(Bytes(Linear(fcb) + 12, 4), std::string(4, '\0'));
    EXPECT_EQ(r.next.offset - text.offset, c.consumed);
  }
}

TEST_F(DosMachine, FreeDiskSpace) {
  // The host's space, clamped so that the product is a signed 32-bit value.
  const dos::FreeSpaceResult host = dos::GetFreeDiskSpace(0);
  ASSERT_NE(host.ax, 0xFFFF);
  // The product is formed in 64 bits, so that an overflow in the test could not hide a value that
  // is too large.
  EXPECT_LE(static_cast<std::uint64_t>(host.ax) * host.bx * host.cx, 0x7FFFFFFFu);
  // Here 0 means the current drive and letters count from 1, so C: is 3. GetCurrentDrive counts
  // from 0 and reports C: as 2.
  EXPECT_EQ(dos::GetFreeDiskSpace(3).bx, host.bx);  // C: is the current drive
  EXPECT_EQ(dos::GetFreeDiskSpace(1).ax, 0xFFFF);   // no A:
  EXPECT_EQ(dos::GetFreeDiskSpace(4).ax, 0xFFFF);
  // A fixed geometry takes the place of the host's figures: 2 times 100 times 512 is 102400 bytes.
  dos::SetDiskGeometry(2, 100, 512);
  const dos::FreeSpaceResult set = dos::GetFreeDiskSpace(0);
  EXPECT_EQ(set.ax * set.bx * set.cx, 102400);
}

TEST_F(DosMachine, InjectedFaultHitsOnlyTheNthCall) {
  // Each service has its own count of calls, so the drive call does not bring the disk space fault
  // any nearer.
  dos::FailServiceCall(dos::Service::GetFreeDiskSpace, 2, 0);
  dos::FailServiceCall(dos::Service::GetCurrentDrive, 1, 5);
  EXPECT_NE(dos::GetFreeDiskSpace(0).ax, 0xFFFF);
  EXPECT_EQ(dos::GetFreeDiskSpace(0).ax, 0xFFFF);
  EXPECT_NE(dos::GetFreeDiskSpace(0).ax, 0xFFFF);
  EXPECT_EQ(dos::GetCurrentDrive(), 5);
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
  // The call that was made to fail is counted as well.
  EXPECT_EQ(dos::ServiceCallCount(dos::Service::GetFreeDiskSpace), 3);
  // A new machine forgets faults that have not fired.
  dos::FailServiceCall(dos::Service::ResizeMemoryBlock, 1, 8);
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  EXPECT_FALSE(dos::ResizeMemoryBlock(pc::Layout().prefixSegment, 0x100).carry);
}

TEST_F(DosMachine, FaultsForAWholeRunComeFromTheSettings) {
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms(),
                      {"", "space:2:0,resize:1:0x07,bogus:1:1,resize"});
  EXPECT_NE(dos::GetFreeDiskSpace(0).ax, 0xFFFF);
  EXPECT_EQ(dos::GetFreeDiskSpace(0).ax, 0xFFFF);
  const dos::ResizeResult r = dos::ResizeMemoryBlock(pc::Layout().prefixSegment, 0x100);
  EXPECT_TRUE(r.carry);
  // The code 0x07 from the settings arrives unchanged in ax. The fault fires once, so the same
  // resize then succeeds.
  EXPECT_EQ(r.ax, dos::kArenaTrashed);
  EXPECT_FALSE(dos::ResizeMemoryBlock(pc::Layout().prefixSegment, 0x100).carry);
}

// A fault can only make a call fail: a code that would read as success is a failure all the same
// (otherwise "exec:1:0" would report a program run that never happened, "emsmap:1:0" a mapping
// that was never made).
TEST_F(DosMachine, InjectedFaultNeverReadsAsSuccess) {
  const pc::FarPtr name = PutText("nothere.exe");
  struct Case {
    const char* what;
    dos::Service service;
    std::uint16_t code;
    // The call is stored and not made at once, because the fault can be armed only after the loop
    // has started a fresh machine. In a table of finished results it would come too early.
    std::function<bool()> failed;
  } cases[] = {
      {"exec 0", dos::Service::LoadAndExecute, 0,
       [&] {
         const dos::DosResult r = dos::LoadAndExecute(name, kScratch);
         return r.carry && r.ax != 0;
       }},
      {"create 0", dos::Service::CreateFile, 0,
       [&] {
         const dos::DosResult r = dos::CreateFile(name, 0);
         return r.carry && r.ax != 0;
       }},
      {"resize 0", dos::Service::ResizeMemoryBlock, 0,
       [] {
         const dos::ResizeResult r = dos::ResizeMemoryBlock(pc::Layout().prefixSegment, 0x100);
         return r.carry && r.ax != 0;
       }},
      {"emsalloc 0", dos::Service::EmsAllocatePages, 0,
       [] { return dos::EmsAllocatePages(1).ah != 0; }},
      {"emsmap 100h", dos::Service::EmsMapHandlePage, 0x100,
       [] { return dos::EmsMapHandlePage(0, 0, 1) != 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine for each case drops the faults and handles of the one before, so the
    // allocation below yields handle 1 again.
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
    ASSERT_EQ(dos::EmsAllocatePages(1).ah, 0);  // handle 1 with one page
    dos::FailServiceCall(c.service, 1, c.code);
    EXPECT_TRUE(c.failed());
    // A create that is made to fail must not leave a file on the host either.
    EXPECT_FALSE(std::filesystem::exists("nothere.exe"));
  }
  // For 19h the code is the drive reported, A: included.
  dos::FailServiceCall(dos::Service::GetCurrentDrive, 1, 0);
  EXPECT_EQ(dos::GetCurrentDrive(), 0);
}

TEST_F(DosMachine, EnvironmentFaultItemsThatDoNotParseWholeAreIgnored) {
  // The call number has to be at least 1, in digits only. The code is decimal or 0x with
  // hexadecimal digits and must fit 16 bits, so 65536 is just too large. Service names are matched
  // with their case. One stray character drops the item, and the resize then succeeds.
  struct Case {
    const char* items;
    bool fails;
  } cases[] = {
      {"resize:1:8", true},
      {"resize:1:0x8", true},
      {"resize:1:010", true},  // decimal 10, not octal
      {"resize:1:0", true},    // still a failure
      {"resize:99999999999999999999:8", false},
      {"resize:-1:8", false},
      {"resize: 1:8", false},
      {"resize:1x:8", false},
      {"resize:1:8x", false},
      {"resize:1:0x", false},
      {"resize:1:65536", false},
      {"resize:1:-8", false},
      {"resize:0:8", false},
      {"Resize:1:8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms(), {"", c.items});
    const dos::ResizeResult r = dos::ResizeMemoryBlock(pc::Layout().prefixSegment, 0x100);
    EXPECT_EQ(r.carry, c.fails);
    if (c.fails) {
      // Also holds for the code 0, which is replaced by some other error and not passed on.
      EXPECT_NE(r.ax, 0);
    }
  }
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms(), {"", "resize:1:010"});
  // The table above checks only that the call fails; the value 10 shows that the leading zero did
  // not make it octal 8.
  EXPECT_EQ(dos::ResizeMemoryBlock(pc::Layout().prefixSegment, 0x100).ax, 10);
}

}  // namespace
