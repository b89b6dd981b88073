#include "swapexec/swapengine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "platform/dos/dosmachine.h"
#include "platform/dos/dosservices.h"
#include "platform/machine/runtime.h"

namespace lunecho {

pc::DataVar<SwapEngineState> SwapState;

static_assert(sizeof(SwapResidentData) == pc::kEngineResidentDataBytes,
              "the resident data must fill its place exactly, PrivateStack ending at RunSwapped");
static_assert(offsetof(SwapResidentData, PrivateStack) + sizeof(SwapResidentData::PrivateStack) ==
              pc::kEngineResidentDataBytes);

namespace {

constexpr std::int32_t kEmsPieceBytes = 16384;
constexpr std::int32_t kFilePieceBytes = 32768;
constexpr std::uint16_t kEmsPieceParagraphs = 1024;
constexpr std::uint16_t kFilePieceParagraphs = 2048;
constexpr std::uint8_t kExitEmsLost = 253;
constexpr std::uint8_t kExitSwapFileLost = 254;
constexpr std::uint8_t kExitBlockLost = 255;

pc::FarPtr ResidentAddress(const void* field) {
  const auto base = pc::Layout().engineResidentData;
  const auto offset = static_cast<std::uint16_t>(
      static_cast<const std::uint8_t*>(field) - reinterpret_cast<const std::uint8_t*>(&Resident()));
  return pc::FarPtr{static_cast<std::uint16_t>(base.offset + offset), base.segment};
}

pc::FarPtr SwapFilePathAddress() {
  const pc::FarPtr state = SwapState.Address();
  return pc::FarPtr{
      static_cast<std::uint16_t>(state.offset + offsetof(SwapEngineState, SwapFilePath)),
      state.segment};
}

pc::FarPtr PieceAddress(std::uint16_t paragraphsPerPiece, std::uint16_t n) {
  const pc::FarPtr b = SwapBoundary();
  return pc::FarPtr{b.offset, static_cast<std::uint16_t>(b.segment + n * paragraphsPerPiece)};
}

// Moves 16-bit words and, for an odd length, one last byte: in one move where neither end wraps
// at the top of the address space (always, for the image and the page frame), else word by word.
void CopyPiece(std::uint32_t from, std::uint32_t to, std::int32_t bytes) {
  const auto n = static_cast<std::uint32_t>(std::max(bytes, 0));
  if (from + n <= pc::kMemorySize && to + n <= pc::kMemorySize) {
    std::memmove(pc::MemoryAt(to), pc::MemoryAt(from), n);
    return;
  }
  std::int32_t i = 0;
  for (; i + 1 < bytes; i += 2)
    pc::WriteWord(to + static_cast<std::uint32_t>(i),
                  pc::ReadWord(from + static_cast<std::uint32_t>(i)));
  if (i < bytes)
    pc::WriteByte(to + static_cast<std::uint32_t>(i),
                  pc::ReadByte(from + static_cast<std::uint32_t>(i)));
}

enum class Direction { Out, Back };

// Piece n of a copy through physical EMS page 0: maps logical page n, takes the piece off
// BytesLeft and moves it between the image and the page frame. False when the driver refuses
// the page (nothing moves then).
bool MoveEmsPiece(SwapResidentData& r, std::uint16_t n, Direction d) {
  if (pc::dos::EmsMapHandlePage(0, n, r.EmsHandle) != 0)
    return false;
  const std::int32_t piece = std::min(kEmsPieceBytes, r.BytesLeft);
  r.BytesLeft -= piece;
  const std::uint32_t image = pc::LinearAddress(PieceAddress(kEmsPieceParagraphs, n));
  const std::uint32_t frame = pc::LinearAddress(r.FrameSegment, 0);
  if (d == Direction::Out)
    CopyPiece(image, frame, piece);
  else
    CopyPiece(frame, image, piece);
  return true;
}

// Piece n of a copy to or from the swap file at its pointer: takes the piece off BytesLeft and
// writes or reads it. False when DOS fails or moves fewer bytes than asked.
bool MoveFilePiece(SwapResidentData& r, std::uint16_t n, Direction d) {
  const std::int32_t piece = std::min(kFilePieceBytes, r.BytesLeft);
  r.BytesLeft -= piece;
  const auto asked = static_cast<std::uint16_t>(piece);
  const pc::FarPtr image = PieceAddress(kFilePieceParagraphs, n);
  const pc::dos::DosResult moved = d == Direction::Out
                                       ? pc::dos::WriteHandle(r.FileHandle, asked, image)
                                       : pc::dos::ReadHandle(r.FileHandle, asked, image);
  return !moved.carry && moved.ax == asked;
}

// The engine's segment with the stack pointer at the top of PrivateStack, loaded together.
void SwitchToPrivateStack() {
  const pc::FarPtr top = pc::Layout().runSwapped;
  pc::DisableInterrupts();
  pc::Registers().ss = top.segment;
  pc::Registers().sp = top.offset;
  pc::EnableInterrupts();
}

void SetResidentConstants() {
  std::memcpy(Resident().EmsDeviceName, "EMMXXXX0", 9);
}

// A text on the emulated stack: path (16-bit length) and command line (8-bit length).
struct StackFrame {
  pc::FarPtr path;
  pc::FarPtr commandLine;
  std::uint16_t bytes;
};

StackFrame PushTexts(const std::string& path, const std::string& commandLine) {
  auto& regs = pc::Registers();
  const auto bytes =
      static_cast<std::uint16_t>((2 + path.size() + 1 + commandLine.size() + 1) & ~1u);
  regs.sp = static_cast<std::uint16_t>(regs.sp - bytes);
  const std::uint32_t at = pc::LinearAddress(regs.ss, regs.sp);
  pc::WriteWord(at, static_cast<std::uint16_t>(path.size()));
  std::memcpy(pc::MemoryAt(at + 2), path.data(), path.size());
  const std::uint32_t cl = at + 2 + static_cast<std::uint32_t>(path.size());
  pc::WriteByte(cl, static_cast<std::uint8_t>(commandLine.size()));
  std::memcpy(pc::MemoryAt(cl + 1), commandLine.data(), commandLine.size());
  return StackFrame{pc::FarPtr{regs.sp, regs.ss},
                    pc::FarPtr{static_cast<std::uint16_t>(regs.sp + 2 + path.size()), regs.ss},
                    bytes};
}

}  // namespace

SwapResidentData& Resident() {
  return *std::launder(reinterpret_cast<SwapResidentData*>(
      pc::MemoryAt(pc::LinearAddress(pc::Layout().engineResidentData))));
}

pc::FarPtr SwapBoundary() {
  return pc::Layout().swapBoundary;
}

std::int32_t ByteDistance(pc::FarPtr from, pc::FarPtr to) {
  const auto linear = [](pc::FarPtr p) {
    return static_cast<std::int32_t>(p.segment) * 16 + static_cast<std::int32_t>(p.offset);
  };
  return linear(to) - linear(from);
}

void ReleaseOnExit() {
  pc::SetExitHandler(pc::RoutineAt(SwapState->PreviousExitHandler));
  ReleaseSwap();
}

void ReleaseSwap() {
  if (SwapState->EmsInUse) {
    EmsFree(SwapState->SwapEmsHandle);
    SwapState->EmsInUse = false;
  } else if (SwapState->SwapFileInUse) {
    DeleteSwapFile();
    SwapState->SwapFileInUse = false;
  }
}

bool PrepareSwap(pc::FarPtr endAddress, const std::string& swapFileName) {
  SwapEngineState& s = *SwapState;
  if (s.EmsInUse || s.SwapFileInUse)
    return false;
  s.SwapByteCount = ByteDistance(SwapBoundary(), endAddress);
  if (s.SwapByteCount <= 0)
    return false;
  SetResidentConstants();
  if (EmsDriverPresent()) {
    const auto pages =
        static_cast<std::uint16_t>((s.SwapByteCount + kEmsPieceBytes - 1) / kEmsPieceBytes);
    s.SwapEmsHandle = EmsAllocate(pages);
    if (s.SwapEmsHandle != 0xFFFF) {
      s.EmsInUse = true;
      s.SwapFrameSegment = GetEmsFrame();
      if (s.SwapFrameSegment != 0)
        return true;
      EmsFree(s.SwapEmsHandle);
      s.EmsInUse = false;
    }
  }
  if (swapFileName.empty())
    return false;
  // The name and its NUL within the 80 bytes: a longer name is cut, never left unterminated.
  const std::size_t n = std::min(swapFileName.size(), sizeof s.SwapFilePath - 1);
  std::memcpy(s.SwapFilePath, swapFileName.data(), n);
  s.SwapFilePath[n] = '\0';
  // The drive the name gives only when its first colon is its second character ("::X" has none).
  const char letter =
      swapFileName.find(':') == 1
          ? static_cast<char>(std::toupper(static_cast<unsigned char>(swapFileName[0])))
          : CurrentDriveLetter();
  const std::int32_t free = FreeBytesOnDrive(static_cast<std::uint8_t>(letter - 'A' + 1));
  if (free > s.SwapByteCount && CreateSwapFile()) {
    s.SwapFileInUse = true;
    return true;
  }
  return false;
}

void InstallReleaseOnExit() {
  SwapState->PreviousExitHandler = pc::CodeAddressOf(pc::GetExitHandler());
  pc::SetExitHandler(&ReleaseOnExit);
}

namespace {

// Entry: what the run needs is taken into the resident data, since the program's data goes.
void EnterResident(SwapResidentData& r, pc::FarPtr path, pc::FarPtr commandLine) {
  r.RunResult = 1;
  r.PathAddress = path;
  r.CommandLineAddress = commandLine;
  r.CallerStack = pc::FarPtr{pc::Registers().sp, pc::Registers().ss};
  r.ImageByteCount = SwapState->SwapByteCount;
  r.EmsHandle = SwapState->SwapEmsHandle;
  r.FrameSegment = SwapState->SwapFrameSegment;
  r.FileHandle = SwapState->SwapFileHandle;
  r.PrefixSegment = pc::Layout().prefixSegment;
  r.BytesLeft = r.ImageByteCount;
}

// Copy-out of the image above the boundary, to EMS or to the swap file; true when all of it is
// out (SwappedToEms then says where).
bool CopyOut(SwapResidentData& r, bool toEms, bool toFile) {
  namespace dos = pc::dos;
  bool written = false;
  if (toEms) {
    dos::EmsSavePageMap(r.EmsHandle);
    std::uint16_t n = 0;
    do
      written = MoveEmsPiece(r, n++, Direction::Out);
    while (written && r.BytesLeft != 0);
    dos::EmsRestorePageMap(r.EmsHandle);
    if (written)
      r.SwappedToEms = 1;
  } else if (toFile) {
    if (!dos::MoveFilePointer(r.FileHandle, 0, 0).carry) {
      std::uint16_t n = 0;
      do
        written = MoveFilePiece(r, n++, Direction::Out);
      while (written && r.BytesLeft != 0);
    }
    if (written) {
      r.SwappedToEms = 0;
      const dos::DosResult dup = dos::DuplicateHandle(r.FileHandle);
      if (!dup.carry)
        dos::CloseHandle(dup.ax);  // DOS writes the file's buffers and directory entry out
    }
  }
  return written;
}

// The command tail, its two FCBs and the parameter block of load and execute, in the resident
// data.
void BuildExecRequest(SwapResidentData& r) {
  const std::uint16_t environment = pc::ReadWord(pc::LinearAddress(r.PrefixSegment, 0x2C));
  const std::uint32_t c = pc::LinearAddress(r.CommandLineAddress);
  const std::uint8_t count = std::min<std::uint8_t>(pc::ReadByte(c), 126);
  r.CommandTail[0] = count;
  std::memcpy(&r.CommandTail[1], pc::MemoryAt(c + 1), count);
  r.CommandTail[1 + count] = 0x0D;
  pc::FarPtr next =
      pc::dos::ParseFileName(0x01, ResidentAddress(&r.CommandTail[1]), ResidentAddress(r.Fcb1))
          .next;
  pc::dos::ParseFileName(0x01, next, ResidentAddress(r.Fcb2));
  const pc::FarPtr tail = ResidentAddress(r.CommandTail);
  const pc::FarPtr fcb1 = ResidentAddress(r.Fcb1);
  const pc::FarPtr fcb2 = ResidentAddress(r.Fcb2);
  const std::uint16_t block[7] = {environment,  tail.offset, tail.segment, fcb1.offset,
                                  fcb1.segment, fcb2.offset, fcb2.segment};
  for (int i = 0; i < 7; ++i) {
    r.ExecParamBlock[2 * i] = static_cast<std::uint8_t>(block[i] & 0xFF);
    r.ExecParamBlock[2 * i + 1] = static_cast<std::uint8_t>(block[i] >> 8);
  }
}

// The run itself, on the private stack in the block shrunk to end at the first paragraph
// boundary at or above the swap boundary; the block grown back afterwards. A refused shrink
// runs nothing and leaves BytesLeft 0, so that the copy-back moves nothing.
void RunInShrunkBlock(SwapResidentData& r) {
  namespace dos = pc::dos;
  r.FullBlockSize =
      pc::ReadWord(pc::LinearAddress(static_cast<std::uint16_t>(r.PrefixSegment - 1), 3));
  SwitchToPrivateStack();
  const auto keep = static_cast<std::uint16_t>(
      (ByteDistance(pc::FarPtr{0, r.PrefixSegment}, SwapBoundary()) + 15) / 16);
  if (dos::ResizeMemoryBlock(r.PrefixSegment, keep).carry)
    return;
  BuildExecRequest(r);
  const std::uint32_t p = pc::LinearAddress(r.PathAddress);
  const std::uint16_t pathLength = pc::ReadWord(p);
  if (pathLength > kMaxProgramPath) {
    r.RunResult = dos::kPathNotFound;  // a path DOS cannot take is not run cut short
  } else {
    std::memcpy(r.ProgramPathZ, pc::MemoryAt(p + 2), pathLength);
    r.ProgramPathZ[pathLength] = '\0';
    const dos::DosResult run =
        dos::LoadAndExecute(ResidentAddress(r.ProgramPathZ), ResidentAddress(r.ExecParamBlock));
    r.RunResult = run.carry ? run.ax : 0;
  }
  SwitchToPrivateStack();
  if (dos::ResizeMemoryBlock(r.PrefixSegment, r.FullBlockSize).carry)
    dos::TerminateWithCode(kExitBlockLost);
  r.BytesLeft = r.ImageByteCount;
}

// Copy-back of the image from where the copy-out put it; a piece that cannot come back ends the
// program, since its code and data are gone.
void CopyBack(SwapResidentData& r) {
  namespace dos = pc::dos;
  std::uint16_t n = 0;
  if (r.SwappedToEms == 1) {
    dos::EmsSavePageMap(r.EmsHandle);
    do
      if (!MoveEmsPiece(r, n++, Direction::Back))
        dos::TerminateWithCode(kExitEmsLost);
    while (r.BytesLeft != 0);
    dos::EmsRestorePageMap(r.EmsHandle);
  } else {
    if (dos::MoveFilePointer(r.FileHandle, 0, 0).carry)
      dos::TerminateWithCode(kExitSwapFileLost);
    do
      if (!MoveFilePiece(r, n++, Direction::Back))
        dos::TerminateWithCode(kExitSwapFileLost);
    while (r.BytesLeft != 0);
  }
}

// Back on the caller's stack, with the program's data segment current.
std::uint16_t ReturnToCaller(const SwapResidentData& r) {
  pc::DisableInterrupts();
  pc::Registers().ss = r.CallerStack.segment;
  pc::Registers().sp = r.CallerStack.offset;
  pc::EnableInterrupts();
  pc::Registers().ds = pc::kDataSegment;
  return r.RunResult;
}

}  // namespace

// From the start of the copy-out to the end of the copy-back only the resident data is used: the
// program's data, its stack and the code above the boundary are not in memory then.
std::uint16_t RunSwapped(pc::FarPtr path, pc::FarPtr commandLine) {
  SwapResidentData& r = Resident();
  EnterResident(r, path, commandLine);
  if (CopyOut(r, SwapState->EmsInUse, SwapState->SwapFileInUse)) {
    RunInShrunkBlock(r);
    CopyBack(r);
  }
  return ReturnToCaller(r);
}

void ExchangeVectors() {
  pc::CodeAddress* held = pc::SavedVectors();
  for (int i = 0; i < pc::kSavedVectorCount; ++i) {
    const std::uint8_t v = pc::kSavedVectorNumbers[i];
    const pc::CodeAddress now = pc::dos::GetInterruptVector(v);
    pc::dos::SetInterruptVector(v, held[i]);
    held[i] = now;
  }
}

void RunWithSwapOut(const std::string& path, const std::string& commandLine, bool& success) {
  success = false;
  if (!PrepareSwap(pc::HeapTopInUse(), "ExSwapFl.TMP"))
    return;
  // The path is kept whole; a path too long for the stack frame is not run (it cannot be run
  // whole, and a cut one would be another program).
  const std::string pathText =
      path.size() > kMaxProgramPath ? path.substr(0, kMaxProgramPath + 1) : path;
  const StackFrame frame = PushTexts(pathText, commandLine.substr(0, 80));
  ExchangeVectors();
  const std::uint16_t result = RunSwapped(frame.path, frame.commandLine);
  ExchangeVectors();
  ReleaseSwap();
  pc::Registers().sp = static_cast<std::uint16_t>(pc::Registers().sp + frame.bytes);
  success = result == 0;
}

bool EmsDriverPresent() {
  const pc::dos::DosResult open =
      pc::dos::OpenFile(ResidentAddress(Resident().EmsDeviceName), 0x02);
  if (open.carry)
    return false;
  pc::dos::CloseHandle(open.ax);
  return true;
}

std::uint16_t GetEmsFrame() {
  const pc::dos::EmsResult r = pc::dos::EmsGetPageFrame();
  return r.ah == 0 ? r.bx : 0;
}

std::uint16_t EmsAllocate(std::uint16_t pages) {
  const pc::dos::EmsResult r = pc::dos::EmsAllocatePages(pages);
  return r.ah == 0 ? r.dx : 0xFFFF;
}

void EmsFree(std::uint16_t handle) {
  pc::dos::EmsDeallocatePages(handle);
}

char CurrentDriveLetter() {
  return static_cast<char>('A' + pc::dos::GetCurrentDrive());
}

std::int32_t FreeBytesOnDrive(std::uint8_t drive) {
  const pc::dos::FreeSpaceResult r = pc::dos::GetFreeDiskSpace(drive);
  if (r.ax == 0xFFFF)
    return -1;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(r.ax) * r.bx * r.cx);
}

bool CreateSwapFile() {
  const pc::dos::DosResult r =
      pc::dos::CreateFile(SwapFilePathAddress(), pc::dos::kHidden | pc::dos::kSystem);
  if (r.carry)
    return false;
  SwapState->SwapFileHandle = r.ax;
  return true;
}

void DeleteSwapFile() {
  pc::dos::CloseHandle(SwapState->SwapFileHandle);
  pc::dos::SetFileAttributes(SwapFilePathAddress(), 0);
  pc::dos::DeleteFile(SwapFilePathAddress());
}

}  // namespace lunecho
