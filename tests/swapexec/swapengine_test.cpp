// The swap-and-execute engine on the emulated DOS: sizing and securing room for the image, the
// run with its copy-out and copy-back, every failure row, the vector exchange and the exit chain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dosmachine.h"
#include "platform/dos/dosservices.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/process/programs.h"
#include "platform/machine/cpu.h"
#include "platform/machine/dataseg.h"
#include "platform/machine/memory.h"
#include "platform/machine/runtime.h"
#include "swapexec/swapengine.h"
#include "tests/support/files.h"
#include "tests/support/work_dir.h"

namespace {

namespace dos = pc::dos;
namespace fs = std::filesystem;
using lunecho::SwapState;

// Data that must survive a run, as the calculator's data sets must.
struct Canary {
  // Start fills byte i with i * 7 + 3 modulo 256, so byte 0 is 3 and byte 299 is 2096 modulo 256 =
  // 48. Being a DataVar, the block lies in the emulated data segment and not among the host's
  // variables.
  std::uint8_t bytes[300];
};
pc::DataVar<Canary> Canaries;

std::uint32_t Linear(pc::FarPtr p) {
  return pc::LinearAddress(p);
}

// The pointer `bytes` further on, normalised to an offset of 0 to 15: 1000:0010 plus 0 gives
// 1001:0000. A negative count works too, as the unsigned sum wraps round. The result must stay
// below 1 MB, or the segment no longer fits its 16 bits.
pc::FarPtr Above(pc::FarPtr p, std::int32_t bytes) {
  const std::uint32_t l = Linear(p) + static_cast<std::uint32_t>(bytes);
  return pc::FarPtr{static_cast<std::uint16_t>(l & 0xF), static_cast<std::uint16_t>(l >> 4)};
}

class SwapEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    Start(8);
  }
  void TearDown() override {
    // Released before the restart, so that pages and file go back to the machine they were taken
    // from. With nothing held this has nothing to give back, so tests need not release what they
    // prepared last.
    lunecho::ReleaseSwap();
    pc::SetEmsPagesForNextStart(-1);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  }
  // A fresh machine with the given EMS pages; the engine idle; the canaries set.
  void Start(int emsPages) {
    pc::ResetCpu();
    pc::SetEmsPagesForNextStart(emsPages);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
    // The flags must be clear on a new machine: PrepareSwap refuses while either says that
    // something is held. What the engine held before is forgotten here, not released, so a test
    // that starts again calls ReleaseSwap first.
    std::memset(&*SwapState, 0, sizeof(lunecho::SwapEngineState));
    for (std::size_t i = 0; i < sizeof Canaries->bytes; ++i)
      Canaries->bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  // The stand-in companion: records its arguments, one variable of its environment and whether
  // the swap file is there while it runs.
  fs::path WriteCompanion(const fs::path& where) {
    // ran.txt is written by its full path, while the swap file is looked for in the directory the
    // script runs in. The argument count stands before the arguments, so that no argument
    // ("args:0:") can be told from an empty one.
    fs::create_directories(where.parent_path());
    std::ofstream(where)
        << "#!/bin/sh\n"
           "{ echo \"args:$#:$*\"; echo \"mark:$SWAP_TEST_MARK\";\n"
           "  if [ -e ExSwapFl.TMP ]; then echo swapfile:yes; else echo swapfile:no; fi;\n"
           "} > \"" +
               (dir_ / "ran.txt").string() + "\"\n";
    fs::permissions(where, fs::perms::owner_all);
    return where;
  }
  // Everything from the swap boundary to the top of the heap in use, as it is now, but for the free
  // part of the stack (below the stack pointer), where a call leaves its frame behind.
  std::vector<std::uint8_t> Image() const {
    // Both the stack segment and the engine's state must lie between these two addresses, because
    // the offsets below are unsigned distances from the swap boundary.
    const std::uint32_t from = Linear(lunecho::SwapBoundary());
    const std::uint32_t to = Linear(pc::HeapTopInUse());
    std::vector<std::uint8_t> image(pc::MemoryAt(from), pc::MemoryAt(from) + (to - from));
    // The stack grows downwards, so the bytes from offset 0 up to but not including sp are free.
    // They are zeroed in each image, and leftovers of finished calls there never count as a
    // difference.
    const std::uint32_t stack = pc::LinearAddress(pc::Layout().stackSegment, 0);
    std::fill(image.begin() + (stack - from), image.begin() + (stack - from) + pc::Registers().sp,
              0);
    // The engine's own state changes, of course.
    const std::uint32_t state = Linear(SwapState.Address()) - from;
    std::fill(image.begin() + state, image.begin() + state + sizeof(lunecho::SwapEngineState), 0);
    return image;
  }
  // The first byte that differs, by its address, or "" when the image is as it was.
  std::string ImageDifference(const std::vector<std::uint8_t>& before) const {
    // `before` must have been taken with the same heap top, since it is indexed over the length of
    // the new image. A test that moves the heap top therefore does so before it takes the first
    // image.
    const std::vector<std::uint8_t> now = Image();
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (now[i] != before[i]) {
        char text[64];
        std::snprintf(text, sizeof text, "differs at linear %05X: %02X, was %02X",
                      static_cast<unsigned>(Linear(lunecho::SwapBoundary()) + i), now[i],
                      before[i]);
        return text;
      }
    }
    return {};
  }
  // Neither kind of room is held. This is also the state in which PrepareSwap agrees to start.
  bool Idle() const { return !SwapState->EmsInUse && !SwapState->SwapFileInUse; }
  // symlink_status does not follow a link, so a symbolic link of that name counts as there even
  // when its target is gone.
  bool SwapFileThere() const { return fs::exists(fs::symlink_status(dir_ / "ExSwapFl.TMP")); }

  // Programs are run from here: the build tree allows it where /tmp may not.
  testsupport::WorkDir work_{PROJECT_BINARY_DIR, "swapengine"};
  // Declared after work_, as it is initialised from it; SetUp stops the test when it is empty.
  const fs::path dir_ = work_.path();
};

TEST_F(SwapEngine, ByteDistanceIsSignedAndSegmentAware) {
  struct Case {
    pc::FarPtr from, to;
    std::int32_t distance;
  } cases[] = {
      {{0, 0x1000}, {0x10, 0x1000}, 16},
      {{0x10, 0x1000}, {0, 0x1001}, 0},
      {{0, 0x1001}, {0, 0x1000}, -16},
      {{0xFFFF, 0}, {0, 0xA000}, 0xA0000 - 0xFFFF},
  };
  // The second case has two spellings of linear 10010, which are 0 apart. The last distance,
  // 589,825, does not fit in 16 bits, so the result has to be a 32-bit number.
  for (const Case& c : cases)
    EXPECT_EQ(lunecho::ByteDistance(c.from, c.to), c.distance);
}

TEST_F(SwapEngine, EmsPageCountsAtAPageBoundary) {
  struct Case {
    std::int32_t bytes;
    int pages;
  } cases[] = {{16384, 1}, {16385, 2}, {1, 1}};
  // Pages are counted by rounding up to 16384 bytes: 16384 takes one page, 16385 takes two and
  // leaves 6 of the 8 free. A file name is given each time, yet no file appears, because EMS is
  // preferred when it has room.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ASSERT_TRUE(lunecho::PrepareSwap(Above(lunecho::SwapBoundary(), c.bytes), "ExSwapFl.TMP"));
    EXPECT_TRUE(SwapState->EmsInUse);
    EXPECT_EQ(SwapState->SwapByteCount, c.bytes);
    EXPECT_EQ(dos::EmsFreePages(), 8 - c.pages);
    EXPECT_EQ(SwapState->SwapFrameSegment, dos::kEmsFrameSegment);
    EXPECT_FALSE(SwapFileThere());
    lunecho::ReleaseSwap();
    EXPECT_EQ(dos::EmsFreePages(), 8);
  }
}

TEST_F(SwapEngine, NoImageCallsNoService) {
  for (std::int32_t bytes : {0, -1, -30000}) {
    SCOPED_TRACE(bytes);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());  // counts from zero
    EXPECT_FALSE(lunecho::PrepareSwap(Above(lunecho::SwapBoundary(), bytes), "ExSwapFl.TMP"));
    EXPECT_TRUE(Idle());
    // Each service is checked, not just those of EMS and files: an image of zero or negative size
    // must be turned down before the engine asks DOS for anything.
    for (int s = 0; s < static_cast<int>(dos::Service::kCount); ++s)
      EXPECT_EQ(dos::ServiceCallCount(static_cast<dos::Service>(s)), 0) << s;
  }
}

TEST_F(SwapEngine, FreeSpaceMustBeGreaterThanTheImage) {
  // No EMS pages, so the engine has to use the swap file and with it the check of the free space.
  Start(0);
  const std::int32_t bytes = 20000;
  const pc::FarPtr end = Above(lunecho::SwapBoundary(), bytes);
  // With 1 in the other two places the free space is the middle number: 20000 bytes, exactly the
  // image, is refused, and 20001 is enough. The value must fit in 16 bits.
  dos::SetDiskGeometry(1, static_cast<std::uint16_t>(bytes), 1);
  EXPECT_FALSE(lunecho::PrepareSwap(end, "ExSwapFl.TMP"));
  EXPECT_FALSE(SwapFileThere());
  dos::SetDiskGeometry(1, static_cast<std::uint16_t>(bytes + 1), 1);
  ASSERT_TRUE(lunecho::PrepareSwap(end, "ExSwapFl.TMP"));
  EXPECT_TRUE(SwapState->SwapFileInUse);
  EXPECT_TRUE(SwapFileThere());
  // The attributes are asked for by the file's host path; a host file has no such bits of its own,
  // so the emulated DOS keeps them.
  EXPECT_EQ(dos::KeptAttributes((dir_ / "ExSwapFl.TMP").c_str()),
            dos::kHidden | dos::kSystem | dos::kArchive);
  lunecho::ReleaseSwap();
  EXPECT_FALSE(SwapFileThere());
  EXPECT_EQ(dos::OpenHandleCount(), 0);
}

TEST_F(SwapEngine, DriveOfTheSwapFileName) {
  Start(0);
  const pc::FarPtr end = Above(lunecho::SwapBoundary(), 100);
  struct Case {
    const char* name;
    bool prepared;
  } cases[] = {{"c:ExSwapFl.TMP", true},
               {"C:ExSwapFl.TMP", true},
               {"d:ExSwapFl.TMP", false},
               {"a:ExSwapFl.TMP", false},
               {"ExSwapFl.TMP", true}};
  // The letter may be in either case. Only the C: names and the one without a drive find room
  // here; for D: and A: the answer is no and no file is left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lunecho::PrepareSwap(end, c.name), c.prepared);
    lunecho::ReleaseSwap();
    EXPECT_FALSE(SwapFileThere());
  }
  // A name without a drive is tested on the current drive, whatever DOS says it is.
  dos::FailServiceCall(dos::Service::GetCurrentDrive, 1, 3);  // D:
  EXPECT_FALSE(lunecho::PrepareSwap(end, "ExSwapFl.TMP"));
  // Only a first colon in second place names a drive: ":" itself is no drive letter.
  for (const char* name : {"::ExSwapFl.TMP", "ExSwapFl.TMP:", "x"}) {
    SCOPED_TRACE(name);
    // One more question for the current drive shows that the name was taken as having none. The
    // unchanged count of creates shows that the refusal came from the space check and not from a
    // create that failed.
    const int asked = dos::ServiceCallCount(dos::Service::GetCurrentDrive);
    const int created = dos::ServiceCallCount(dos::Service::CreateFile);
    dos::FailServiceCall(dos::Service::GetCurrentDrive, 1, 3);  // D:, which has no free space
    EXPECT_FALSE(lunecho::PrepareSwap(end, name));
    EXPECT_EQ(dos::ServiceCallCount(dos::Service::GetCurrentDrive), asked + 1);
    EXPECT_EQ(dos::ServiceCallCount(dos::Service::CreateFile), created);
  }
}

TEST_F(SwapEngine, SecondPrepareIsRefusedAndKeepsWhatIsHeld) {
  // 40000 bytes need three pages (two hold 32768), which leaves 5 of 8. A second prepare that
  // overwrote the handle would leave nothing to release those three pages by.
  const pc::FarPtr end = Above(lunecho::SwapBoundary(), 40000);
  ASSERT_TRUE(lunecho::PrepareSwap(end, "ExSwapFl.TMP"));
  const std::uint16_t handle = SwapState->SwapEmsHandle;
  EXPECT_FALSE(lunecho::PrepareSwap(Above(lunecho::SwapBoundary(), 10), "ExSwapFl.TMP"));
  EXPECT_EQ(SwapState->SwapEmsHandle, handle);
  EXPECT_EQ(SwapState->SwapByteCount, 40000);
  EXPECT_EQ(dos::EmsFreePages(), 5);
  lunecho::ReleaseSwap();

  // The same rule with the file: the refused call must neither create its own file nor disturb the
  // first. TearDown releases what is still held.
  Start(0);
  ASSERT_TRUE(lunecho::PrepareSwap(end, "ExSwapFl.TMP"));
  EXPECT_FALSE(lunecho::PrepareSwap(end, "Other.TMP"));
  EXPECT_TRUE(SwapState->SwapFileInUse);
  EXPECT_TRUE(SwapFileThere());
  EXPECT_FALSE(fs::exists(dir_ / "Other.TMP"));
}

TEST_F(SwapEngine, EmsRefusalsFallBackToTheSwapFile) {
  const pc::FarPtr end = Above(lunecho::SwapBoundary(), 1000);
  struct Case {
    const char* what;
    dos::Service service;
    std::uint16_t code;
  } cases[] = {{"pages refused", dos::Service::EmsAllocatePages, dos::kEmsMorePagesThanFree},
               {"no page frame", dos::Service::EmsGetPageFrame, dos::kEmsSoftwareFault},
               {"no driver", dos::Service::OpenFile, dos::kFileNotFound}};
  // Each failure is good for one call, the next of that service. The three stop EMS at different
  // stages: the driver is looked for by opening it as a file, then pages are allocated, then the
  // frame is asked for. The swap file itself is made with CreateFile, so the OpenFile failure does
  // not touch it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::FailServiceCall(c.service, 1, c.code);
    ASSERT_TRUE(lunecho::PrepareSwap(end, "ExSwapFl.TMP"));
    EXPECT_FALSE(SwapState->EmsInUse);
    EXPECT_TRUE(SwapState->SwapFileInUse);
    EXPECT_EQ(dos::EmsHandlesInUse(), 0);  // pages given back when the frame is missing
    lunecho::ReleaseSwap();
  }
  // Without a name there is nowhere to go.
  dos::FailServiceCall(dos::Service::EmsAllocatePages, 1, dos::kEmsMorePagesThanFree);
  // With EMS refused and an empty name both ways are closed, so the call fails and neither flag
  // may be left set.
  EXPECT_FALSE(lunecho::PrepareSwap(end, ""));
  EXPECT_TRUE(Idle());
}

TEST_F(SwapEngine, PlantedSymbolicLinkMakesTheCreateFail) {
  Start(0);
  std::ofstream(dir_ / "victim") << "keep me";
  // The link has the swap file's name and points at another file. Creating through it would
  // truncate the target, so the create must fail and the victim must keep its text.
  fs::create_symlink(dir_ / "victim", dir_ / "ExSwapFl.TMP");
  EXPECT_FALSE(lunecho::PrepareSwap(Above(lunecho::SwapBoundary(), 100), "ExSwapFl.TMP"));
  EXPECT_TRUE(Idle());
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "victim"), "keep me");
}

// ReleaseSwap looks at no status: a failing close, attribute change or EMS release does not stop
// the steps after it, and the engine is idle afterwards.
TEST_F(SwapEngine, ReleaseSwapGoesOnWhateverTheServicesAnswer) {
  struct Case {
    const char* what;
    int ems;
    dos::Service service;
    // Whether the swap file is still on disk afterwards; of these failures only that of the delete
    // itself leaves it there.
    bool fileLeft;
  } cases[] = {
      {"close fails", 0, dos::Service::CloseHandle, false},
      {"attributes not cleared", 0, dos::Service::FileAttributes, false},
      {"delete fails", 0, dos::Service::DeleteFile, true},
      {"EMS release refused", 8, dos::Service::EmsDeallocatePages, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.ems);
    ASSERT_TRUE(lunecho::PrepareSwap(Above(lunecho::SwapBoundary(), 100), "ExSwapFl.TMP"));
    // Set after the prepare has succeeded, so that the failure meets a call made by the release
    // and not one made while the room was being secured.
    dos::FailServiceCall(c.service, 1, dos::kAccessDenied);
    lunecho::ReleaseSwap();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(SwapFileThere(), c.fileLeft);
    // A call that was made to fail is counted too, so the file cases show one delete each, and the
    // EMS case shows none.
    EXPECT_EQ(dos::ServiceCallCount(dos::Service::DeleteFile), c.ems == 0 ? 1 : 0);
    // Removes what the failed delete left behind. The next case then starts without a file of that
    // name.
    fs::remove(dir_ / "ExSwapFl.TMP");
  }
}

TEST_F(SwapEngine, RunWithSwapOutRunsTheCompanionAndBringsEverythingBack) {
  setenv("SWAP_TEST_MARK", "env-copied", 1);
  // First by way of EMS, then, with no pages, by way of the swap file. The script sees the file
  // while it runs in the second round only.
  for (int ems : {8, 0}) {
    SCOPED_TRACE(ems);
    Start(ems);
    const fs::path companion = WriteCompanion(dir_ / "tarv.exe");
    // Image, registers and vectors are noted before the run, as the machine must be found in the
    // same state after it. The file on disk is tarv.exe but TARV.EXE is asked for, so the name is
    // matched without regard to case.
    const std::vector<std::uint8_t> before = Image();
    const pc::SegmentRegisters regs = pc::Registers();
    std::vector<pc::CodeAddress> vectors;
    for (std::uint8_t v : pc::kSavedVectorNumbers)
      vectors.push_back(pc::GetVector(v));
    bool success = false;
    lunecho::RunWithSwapOut((dir_ / "TARV.EXE").string(), "", success);
    EXPECT_TRUE(success);
    EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "ran.txt"),
              std::string("args:0:\nmark:env-copied\nswapfile:") + (ems ? "no" : "yes") + "\n");
    EXPECT_EQ(ImageDifference(before), "");
    EXPECT_EQ(Canaries->bytes[299], static_cast<std::uint8_t>(299 * 7 + 3));
    EXPECT_EQ(pc::Registers().ss, regs.ss);
    EXPECT_EQ(pc::Registers().sp, regs.sp);
    EXPECT_EQ(pc::Registers().ds, pc::kDataSegment);
    for (int i = 0; i < pc::kSavedVectorCount; ++i) {
      const std::uint8_t v = pc::kSavedVectorNumbers[i];
      EXPECT_EQ(pc::GetVector(v), vectors[static_cast<std::size_t>(i)]);
      // The companion was given the vectors as DOS had them, none into the image.
      EXPECT_EQ(dos::VectorAtLastLoad(v), pc::SavedVectors()[i]);
      // A CodeAddress has the segment in its high word and the offset in its low word. A vector
      // into the swapped image would lead into memory that the companion may have overwritten, so
      // none may point there at the moment of the load.
      const pc::CodeAddress a = dos::VectorAtLastLoad(v);
      const std::uint32_t at = pc::LinearAddress(static_cast<std::uint16_t>(a >> 16),
                                                 static_cast<std::uint16_t>(a & 0xFFFF));
      EXPECT_FALSE(at >= Linear(lunecho::SwapBoundary()) && at < Linear(pc::HeapTopInUse()))
          << int{v};
    }
    EXPECT_TRUE(Idle());
    EXPECT_EQ(dos::EmsHandlesInUse(), 0);
    EXPECT_FALSE(SwapFileThere());
    EXPECT_EQ(dos::OpenHandleCount(), 0);
    // Removed so that the second round cannot pass on the output of the first.
    fs::remove(dir_ / "ran.txt");
  }
  unsetenv("SWAP_TEST_MARK");
}

TEST_F(SwapEngine, ImageMovesInPiecesAcrossSeveralPagesAndFileBlocks) {
  // 70,001 bytes: five EMS pages, three file pieces, the last ones short and odd.
  const std::int32_t bytes = 70001;
  const pc::FarPtr end = Above(lunecho::SwapBoundary(), bytes);
  const std::uint32_t from = Linear(lunecho::SwapBoundary());
  // i * 13 alone repeats every 256 bytes, so pages put back in the wrong order would look right.
  // Adding i >> 9 shifts each 16384-byte page by 32 against the one before, and each 32768-byte
  // file piece by 64.
  for (std::int32_t i = 0; i < bytes; ++i)
    pc::WriteByte(from + static_cast<std::uint32_t>(i),
                  static_cast<std::uint8_t>(i * 13 + (i >> 9)));
  const std::vector<std::uint8_t> before(pc::MemoryAt(from), pc::MemoryAt(from) + bytes);
  WriteCompanion(dir_ / "t.exe");
  for (int ems : {8, 0}) {
    SCOPED_TRACE(ems);
    pc::SetEmsPagesForNextStart(ems);
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
    // The program's block reaches that far (the image never goes beyond the block).
    const std::uint16_t psp = pc::Layout().prefixSegment;
    // The size is in paragraphs from the program's prefix up to and including the one that `end`
    // points into; the + 1 covers that last, partly used paragraph.
    ASSERT_FALSE(
        dos::ResizeMemoryBlock(psp, static_cast<std::uint16_t>(end.segment + 1 - psp)).carry);
    // The order matters: the pattern is put back first and the engine's state cleared after it, as
    // the state lies in emulated memory too and pattern bytes left in its flags would make
    // PrepareSwap refuse.
    std::memcpy(pc::MemoryAt(from), before.data(), before.size());
    std::memset(&*SwapState, 0, sizeof(lunecho::SwapEngineState));
    ASSERT_TRUE(lunecho::PrepareSwap(end, "ExSwapFl.TMP"));
    // A second copy, taken after the prepare, which has written its flags and byte count into
    // emulated memory. Comparing with `before` would report those as damage.
    const std::vector<std::uint8_t> prepared(pc::MemoryAt(from), pc::MemoryAt(from) + bytes);
    const std::string path = (dir_ / "t.exe").string();
    // The program's path is passed as a 16-bit length and then its characters, the command line,
    // 0x400 bytes further on, as one length byte and its characters. The path must therefore stay
    // within 1022 bytes.
    const pc::FarPtr texts{0, 0x9800};
    pc::WriteWord(Linear(texts), static_cast<std::uint16_t>(path.size()));
    std::memcpy(pc::MemoryAt(Linear(texts) + 2), path.data(), path.size());
    const pc::FarPtr cmd{0x0400, 0x9800};
    pc::WriteByte(Linear(cmd), 0);
    // The texts lie in memory given up by the shrink: read before the child runs, as DOS does.
    EXPECT_EQ(lunecho::RunSwapped(texts, cmd), 0);
    if (ems) {
      // The fifth page holds the image's last bytes; a page that is not there (a run that gave
      // its pages back) fails here instead of being read past its end.
      const std::vector<std::uint8_t> last = dos::EmsLogicalPage(SwapState->SwapEmsHandle, 4);
      ASSERT_EQ(last.size(), std::size_t{16384});
      // Logical pages count from 0, so page 4 starts at image byte 65536, and the last byte,
      // 70000, is at 4464 in it.
      EXPECT_EQ(last[70001 - 4 * 16384 - 1], before[70000]);
    } else {
      EXPECT_EQ(fs::file_size(dir_ / "ExSwapFl.TMP"), 70001u);
    }
    EXPECT_TRUE(std::memcmp(pc::MemoryAt(from), prepared.data(), prepared.size()) == 0);
    EXPECT_TRUE(fs::exists(dir_ / "ran.txt"));
    lunecho::ReleaseSwap();
  }
}

TEST_F(SwapEngine, CommandTailAndFcbs) {
  Start(8);
  struct Case {
    std::string commandLine;
    std::uint8_t count;
    const char* fcb1;
    const char* fcb2;
  } cases[] = {
      {"", 0, "\0           ", "\0           "},
      {"a:foo.txt bar.dat", 17, "\1FOO     TXT", "\0BAR     DAT"},
      {std::string(200, 'x'), 126, "\0XXXXXXXX   ", "\0           "},
  };
  // The program named does not exist, so each run ends in a file-not-found from DOS. The tail and
  // the two FCBs are filled in before the load is tried and can be read from the resident data
  // afterwards.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    ASSERT_TRUE(lunecho::PrepareSwap(Above(lunecho::SwapBoundary(), 100), "ExSwapFl.TMP"));
    const pc::FarPtr texts{0, 0x9800};
    pc::WriteWord(Linear(texts), 11);
    std::memcpy(pc::MemoryAt(Linear(texts) + 2), "missing.exe", 11);
    const pc::FarPtr cmd{0x0400, 0x9800};
    pc::WriteByte(Linear(cmd), static_cast<std::uint8_t>(c.commandLine.size()));
    std::memcpy(pc::MemoryAt(Linear(cmd) + 1), c.commandLine.data(), c.commandLine.size());
    EXPECT_EQ(lunecho::RunSwapped(texts, cmd), dos::kFileNotFound);
    const lunecho::SwapResidentData& r = lunecho::Resident();
    EXPECT_EQ(r.CommandTail[0], c.count);
    // The count leaves out the closing carriage return. Of 200 characters 126 are kept, which puts
    // that byte at index 127, the last of DOS's 128-byte tail.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.CommandTail[1]), c.count),
              c.commandLine.substr(0, c.count));
    EXPECT_EQ(r.CommandTail[1 + c.count], 0x0D);
    // An FCB begins with the drive (0 for the default, 1 for A:), then eight characters of name
    // and three of extension in capitals, padded with blanks. The length 12 is given because most
    // of the expected texts begin with a zero byte, which would end a C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Fcb1), 12), std::string(c.fcb1, 12));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Fcb2), 12), std::string(c.fcb2, 12));
    lunecho::ReleaseSwap();
  }
}

TEST_F(SwapEngine, LongPathIsRunWhole) {
  const fs::path deep = dir_ / std::string(40, 'd') / std::string(40, 'e') / "tarv.exe";
  WriteCompanion(deep);
  // Guards the test itself: the path has to be longer than 63 characters for the comparison below
  // to show that it was not cut.
  ASSERT_GT(deep.string().size(), 63u);
  bool success = false;
  lunecho::RunWithSwapOut(deep.string(), "", success);
  EXPECT_TRUE(success);
  EXPECT_TRUE(fs::exists(dir_ / "ran.txt"));
  EXPECT_STREQ(lunecho::Resident().ProgramPathZ, deep.c_str());

  // Longer than DOS's load-and-execute can be given whole: not run at all, rather than cut.
  fs::remove(dir_ / "ran.txt");
  const std::string tooLong = "/" + std::string(600, 'p') + "/" + deep.string();
  lunecho::RunWithSwapOut(tooLong, "", success);
  EXPECT_FALSE(success);
  EXPECT_EQ(lunecho::Resident().RunResult, dos::kPathNotFound);
  EXPECT_TRUE(Idle());
  // The count is still 1 from the first run: the overlong path is turned down before DOS is asked
  // to load anything, and the result is the engine's own path-not-found.
  EXPECT_EQ(dos::ServiceCallCount(dos::Service::LoadAndExecute), 1);
}

TEST_F(SwapEngine, CommandLineIsCutTo80) {
  WriteCompanion(dir_ / "t.exe");
  bool success = false;
  lunecho::RunWithSwapOut((dir_ / "t.exe").string(), std::string(100, 'y'), success);
  ASSERT_TRUE(success);
  // RunWithSwapOut cuts to 80 before the tail is built, well under the 126 that RunSwapped itself
  // lets through. The script's line is then 7 + 80 characters and a newline, the 88 compared
  // below.
  EXPECT_EQ(lunecho::Resident().CommandTail[0], 80);
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "ran.txt").substr(0, 88),
            "args:1:" + std::string(80, 'y') + "\n");
}

// Rows of the failure table that RunSwapped survives: the result, whether the program ran.
TEST_F(SwapEngine, FailuresBeforeAndDuringTheRunAreReported) {
  struct Case {
    const char* what;
    int ems;
    dos::Service service;
    // Counted from the moment the failure is set, within that service; 2 lets the first call
    // through.
    int nthCall;
    std::uint16_t code;
    // 1 stands for a copy-out or a shrink that failed, before any load. A refused load gives DOS's
    // own code, here 8. The last two rows give 0, as the run goes on without the duplicate handle
    // or the saved page map.
    std::uint16_t result;
    bool ran;
  } cases[] = {
      {"EMS page not mapped at copy-out", 8, dos::Service::EmsMapHandlePage, 1, 0x80, 1, false},
      {"second EMS page not mapped", 8, dos::Service::EmsMapHandlePage, 2, 0x8A, 1, false},
      {"swap file not positioned", 0, dos::Service::MoveFilePointer, 1, 6, 1, false},
      {"write fails", 0, dos::Service::WriteHandle, 1, 5, 1, false},
      {"write short", 0, dos::Service::WriteHandle, 1, dos::kShortTransfer, 1, false},
      {"block not shrunk", 8, dos::Service::ResizeMemoryBlock, 1, 7, 1, false},
      {"block not shrunk (file)", 0, dos::Service::ResizeMemoryBlock, 1, 7, 1, false},
      {"DOS cannot load", 8, dos::Service::LoadAndExecute, 1, 8, 8, false},
      {"duplicate refused", 0, dos::Service::DuplicateHandle, 1, 4, 0, true},
      {"page map not saved", 8, dos::Service::EmsSavePageMap, 1, 0x8D, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.ems);
    WriteCompanion(dir_ / "t.exe");
    // The whole heap in use: an image of more than one EMS page.
    pc::SetHeapTopInUse(pc::Layout().heapEnd);
    ASSERT_GT(lunecho::ByteDistance(lunecho::SwapBoundary(), pc::HeapTopInUse()), 16384);
    const std::vector<std::uint8_t> before = Image();
    dos::FailServiceCall(c.service, c.nthCall, c.code);
    const int execsBefore = dos::ServiceCallCount(dos::Service::LoadAndExecute);
    // Starts as true so that a failing run has to clear it.
    bool success = true;
    lunecho::RunWithSwapOut((dir_ / "t.exe").string(), "", success);
    EXPECT_EQ(success, c.result == 0);
    EXPECT_EQ(lunecho::Resident().RunResult, c.result);
    EXPECT_EQ(fs::exists(dir_ / "ran.txt"), c.ran);
    if (c.service == dos::Service::ResizeMemoryBlock) {
      EXPECT_EQ(dos::ServiceCallCount(dos::Service::LoadAndExecute), execsBefore);
    }
    // Whatever stage failed, the program must go on as if nothing had happened: memory as before,
    // and no pages, handle or file still held.
    EXPECT_EQ(ImageDifference(before), "");
    EXPECT_TRUE(Idle());
    EXPECT_EQ(dos::EmsHandlesInUse(), 0);
    EXPECT_FALSE(SwapFileThere());
    fs::remove(dir_ / "ran.txt");
  }
}

// Every copy loop tests at its end: after a refused shrink the copy-back still maps page 0 once, or
// positions the file and reads 0 bytes, and moves nothing.
TEST_F(SwapEngine, CopyBackAfterARefusedShrinkRunsOnceAndMovesNothing) {
  for (int ems : {8, 0}) {
    SCOPED_TRACE(ems);
    Start(ems);
    WriteCompanion(dir_ / "t.exe");
    pc::SetHeapTopInUse(pc::Layout().heapEnd);
    // Both counts round up: 20000 bytes would be (20000 + 16383) / 16384 = 2 pages and (20000 +
    // 32767) / 32768 = 1 file piece.
    const int pages =
        (lunecho::ByteDistance(lunecho::SwapBoundary(), pc::HeapTopInUse()) + 16383) / 16384;
    const int pieces =
        (lunecho::ByteDistance(lunecho::SwapBoundary(), pc::HeapTopInUse()) + 32767) / 32768;
    dos::FailServiceCall(dos::Service::ResizeMemoryBlock, 1, dos::kArenaTrashed);
    bool success = true;
    lunecho::RunWithSwapOut((dir_ / "t.exe").string(), "", success);
    EXPECT_FALSE(success);
    // Zero bytes were left to bring back, since the refused shrink gave up no memory and the image
    // still stands where it was.
    EXPECT_EQ(lunecho::Resident().BytesLeft, 0);
    if (ems) {
      // One mapping for each page copied out and one for the empty pass back. With the file,
      // likewise, the pointer is set once for each direction and the single read is that of the
      // empty pass.
      EXPECT_EQ(dos::ServiceCallCount(dos::Service::EmsMapHandlePage), pages + 1);
    } else {
      EXPECT_EQ(dos::ServiceCallCount(dos::Service::WriteHandle), pieces);
      EXPECT_EQ(dos::ServiceCallCount(dos::Service::MoveFilePointer), 2);
      EXPECT_EQ(dos::ServiceCallCount(dos::Service::ReadHandle), 1);
    }
  }
}

TEST_F(SwapEngine, MissingProgramGivesDosErrorAndTheImageBack) {
  for (int ems : {8, 0}) {
    SCOPED_TRACE(ems);
    Start(ems);
    // No companion is written, so copy-out and shrink succeed and only the load fails. Unlike a
    // refused shrink, this needs the whole image copied back.
    const std::vector<std::uint8_t> before = Image();
    bool success = true;
    lunecho::RunWithSwapOut((dir_ / "TARV.EXE").string(), "", success);
    EXPECT_FALSE(success);
    EXPECT_EQ(lunecho::Resident().RunResult, dos::kFileNotFound);
    EXPECT_EQ(ImageDifference(before), "");
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(SwapFileThere());
  }
}

TEST_F(SwapEngine, NoRoomMeansNothingRunsAndNoVectorMoves) {
  Start(0);
  WriteCompanion(dir_ / "t.exe");
  dos::SetDiskGeometry(1, 1, 1);
  std::vector<pc::CodeAddress> vectors;
  for (std::uint8_t v : pc::kSavedVectorNumbers)
    vectors.push_back(pc::GetVector(v));
  // Started again after the vectors were noted, so that the count of loads begins at zero; the
  // disk is then made too small once more for the new machine.
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  dos::SetDiskGeometry(1, 1, 1);
  bool success = true;
  lunecho::RunWithSwapOut((dir_ / "t.exe").string(), "", success);
  EXPECT_FALSE(success);
  EXPECT_FALSE(fs::exists(dir_ / "ran.txt"));
  EXPECT_EQ(dos::ServiceCallCount(dos::Service::LoadAndExecute), 0);
  for (int i = 0; i < pc::kSavedVectorCount; ++i)
    EXPECT_EQ(pc::GetVector(pc::kSavedVectorNumbers[i]), vectors[static_cast<std::size_t>(i)]);
}

TEST_F(SwapEngine, VectorExchangeGivesTheStartupVectorsAndBack) {
  const auto& l = pc::Layout();
  // Copied first, because the exchange works both ways: it puts the program's own vectors into
  // this table, from where the second call takes them back.
  std::vector<pc::CodeAddress> startup(pc::SavedVectors(),
                                       pc::SavedVectors() + pc::kSavedVectorCount);
  std::vector<pc::CodeAddress> own;
  for (std::uint8_t v : pc::kSavedVectorNumbers)
    own.push_back(pc::GetVector(v));
  lunecho::ExchangeVectors();
  for (int i = 0; i < pc::kSavedVectorCount; ++i) {
    const pc::CodeAddress a = pc::GetVector(pc::kSavedVectorNumbers[i]);
    EXPECT_EQ(a, startup[static_cast<std::size_t>(i)]);
    const std::uint32_t linear = pc::LinearAddress(static_cast<std::uint16_t>(a >> 16),
                                                   static_cast<std::uint16_t>(a & 0xFFFF));
    // Measured against the end of the heap and not its present top, so that the startup vectors
    // stay clear of an image of the largest size too.
    EXPECT_FALSE(linear >= Linear(l.swapBoundary) && linear < Linear(l.heapEnd));
  }
  lunecho::ExchangeVectors();
  for (int i = 0; i < pc::kSavedVectorCount; ++i)
    EXPECT_EQ(pc::GetVector(pc::kSavedVectorNumbers[i]), own[static_cast<std::size_t>(i)]);
}

int previousHandlerRuns = 0;
void PreviousHandler() {
  ++previousHandlerRuns;
}

TEST_F(SwapEngine, ReleaseOnExitGivesBackWhatIsHeldAndChainsOn) {
  pc::SetExitHandler(&PreviousHandler);
  lunecho::InstallReleaseOnExit();
  EXPECT_EQ(pc::GetExitHandler(), &lunecho::ReleaseOnExit);
  ASSERT_TRUE(lunecho::PrepareSwap(Above(lunecho::SwapBoundary(), 100), "ExSwapFl.TMP"));
  // Called by hand in place of a program end. ReleaseOnExit puts the handler it replaced back as
  // the current one, which is how the chain goes on.
  pc::GetExitHandler()();
  EXPECT_EQ(pc::GetExitHandler(), &PreviousHandler);
  EXPECT_TRUE(Idle());
  EXPECT_EQ(dos::EmsHandlesInUse(), 0);
  // PreviousHandler belongs to this test and must not stay installed for those after it.
  pc::SetExitHandler(nullptr);
}

TEST_F(SwapEngine, ProgramEndThroughHaltReleasesTheSwapFile) {
  // The fast style forks without starting the test program anew, so the child works in this
  // fixture's directory and the parent can look there for the file afterwards. The child's
  // emulated machine is its own copy.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        Start(0);
        lunecho::InstallReleaseOnExit();
        if (!lunecho::PrepareSwap(Above(lunecho::SwapBoundary(), 100), "ExSwapFl.TMP"))
          std::_Exit(9);
        pc::Halt(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(SwapFileThere());
}

// Copy-back failures end the process at once, with no exit handler run: the swap file stays.
class SwapEngineDeath : public SwapEngine {};

TEST_F(SwapEngineDeath, ImageThatCannotComeBackEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* what;
    int ems;
    dos::Service service;
    // 0 is replaced below by the number of pages plus 1. For the others the copy-out comes first:
    // the first resize shrinks and the second grows back, the first positioning is for writing and
    // the second for reading.
    int nthCall;
    std::uint16_t code;
    // The exit code tells the cause: 255 for the memory block, 253 for EMS, 254 for the swap file.
    // If the run returned after all, the child would end with 0 and the case would fail.
    int exitCode;
  } cases[] = {
      {"block not grown back", 8, dos::Service::ResizeMemoryBlock, 2, 8, 255},
      {"EMS page not mapped at copy-back", 8, dos::Service::EmsMapHandlePage, 0, 0x80, 253},
      {"swap file not positioned", 0, dos::Service::MoveFilePointer, 2, 6, 254},
      {"read fails", 0, dos::Service::ReadHandle, 1, 5, 254},
      {"read short", 0, dos::Service::ReadHandle, 1, dos::kShortTransfer, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          Start(c.ems);
          WriteCompanion(dir_ / "t.exe");
          lunecho::InstallReleaseOnExit();
          // 0: the first call of the copy-back, after one map per page of the copy-out.
          const int pages =
              (lunecho::ByteDistance(lunecho::SwapBoundary(), pc::HeapTopInUse()) + 16383) / 16384;
          dos::FailServiceCall(c.service, c.nthCall != 0 ? c.nthCall : pages + 1, c.code);
          bool success = false;
          lunecho::RunWithSwapOut((dir_ / "t.exe").string(), "", success);
          std::exit(0);
        },
        ::testing::ExitedWithCode(c.exitCode), "");
    // InstallReleaseOnExit was called in the child, so a file that is still there shows that the
    // handler did not run. It is then removed for the next case.
    EXPECT_EQ(SwapFileThere(), c.ems == 0);
    fs::remove(dir_ / "ExSwapFl.TMP");
  }
}

}  // namespace
