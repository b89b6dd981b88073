#include "calc/station.h"

#include <cstring>

#include "platform/dos/dosnames.h"
#include "platform/host/files/textfile.h"
#include "platform/machine/cpu.h"
#include "platform/machine/numtext.h"
#include "platform/machine/paths.h"
#include "platform/machine/runtime.h"

namespace lunecho {

pc::DataVar<DataSetTable> DataSets;
pc::DataVar<ProgramDirRecord> ProgramDirData;
pc::DataVar<StationPlaceRecord> StationPlaceData;
pc::DataVar<StationFileStateRecord> StationFileState;

namespace {

std::string TextOf(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

// Whole or not at all: a cut path would name another file.
bool StoreText(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  if (text.size() >= size)
    return false;
  std::memcpy(field, text.data(), text.size());
  return true;
}

// Where the run-time reports each I/O check of the station file.
constexpr pc::CodeAddress kLoadCheckAt = pc::MakeCodeAddress(0x0000, 0x01A4);
constexpr pc::CodeAddress kLoadCloseAt = pc::MakeCodeAddress(0x0000, 0x01D9);
constexpr pc::CodeAddress kSaveOpenAt = pc::MakeCodeAddress(0x0000, 0x0217);
constexpr pc::CodeAddress kSaveLineAt = pc::MakeCodeAddress(0x0000, 0x0356);
constexpr pc::CodeAddress kSaveCloseAt = pc::MakeCodeAddress(0x0000, 0x037B);

// The decimals of each Real field in the file, all of width 5; the sky temperature is an
// integer of width 4.
constexpr int kFileDecimals[RealFieldCount] = {0, 1, 0, 1, 1, 2, 2, 0, 2};

constexpr int kFieldWidth = 5;
constexpr int kSkyTempWidth = 4;

// Reads one data set. Returns 106 when a Real would not come back from a save as the number it
// is: its saved text would be longer than the reader takes, so the reload would cut it (a 1e300
// from a foreign file would become 1e63); 0 otherwise.
int ReadDataSet(pc::TextFile& file, DataSet& set) {
  int error = 0;
  for (int i = 0; i < RealFieldCount; ++i) {
    const Real value = file.ReadReal();
    set.*RealFields[i] = value;
    if (pc::FormatFixed(value, kFieldWidth, kFileDecimals[i]).size() > pc::kRealTextChars)
      error = pc::kIoInvalidNumericFormat;
  }
  set.SkyTempK = file.ReadInt16();
  return error;
}

std::string StationLine(const DataSet& set) {
  std::string line;
  for (int i = 0; i < RealFieldCount; ++i)
    line += pc::FormatFixed(set.*RealFields[i], kFieldWidth, kFileDecimals[i]) + " ";
  return line + pc::FormatInteger(set.SkyTempK, kSkyTempWidth) + "\r\n";
}

std::string StationText() {
  std::string text;
  for (int number = 1; number <= DataSetCount; ++number)
    text += StationLine((*DataSets)[number]);
  return text;
}

// Kept data sets take the station file's name with ".save", then ".save.1", ".save.2", ...
constexpr int kKeptNames = 100;
std::string KeptName(const std::string& base, int n) {
  return n == 0 ? base + ".save" : base + ".save." + std::to_string(n);
}

// Writes text to a new file of the kept names in dir. Returns the I/O error number; path is the
// file written or the first name that could not be; notice what the user should know of it.
int WriteKeptFile(const std::string& dir, const std::string& text, std::string& path,
                  std::string& why, std::string& notice) {
  const std::string base = dir + pc::dos::TrueName(dir + StationFileName).substr(dir.size());
  path = KeptName(base, 0);
  if (const int error = pc::MakeDataDirectory(dir, &why); error != 0)
    return error;
  pc::TextFile file;
  int error = pc::kIoFileExists;
  for (int n = 0; n < kKeptNames && error == pc::kIoFileExists; ++n) {
    path = KeptName(base, n);
    error = file.RewriteNew(path);
  }
  if (error == 0) {
    file.Write(text);
    error = file.Close();
  }
  why = error == 0 ? "" : file.Reason();
  notice = error == 0 ? file.Notice() : "";
  return error;
}

// What a save found instead of the file it loaded, in words, and the run-time error it is: a
// missing directory is a path not found, as DOS says of one.
std::string ChangeWords(pc::FileChange change, const std::string& path) {
  switch (change) {
    case pc::FileChange::kNone:
      break;
    case pc::FileChange::kChanged:
      return "another program changed it since lunecho loaded it";
    case pc::FileChange::kMade:
      return "another program made it since lunecho looked for it";
    case pc::FileChange::kRemoved:
      return "another program removed it since lunecho loaded it";
    case pc::FileChange::kDirectoryRemoved: {
      const std::string dir(pc::DirectoryOf(path));
      return "its directory " + pc::ShownPath(dir.empty() ? "." : dir.substr(0, dir.size() - 1)) +
             " was removed since lunecho loaded it";
    }
  }
  return "";
}

int ChangeError(pc::FileChange change) {
  return change == pc::FileChange::kDirectoryRemoved ? pc::kIoPathNotFound : pc::kIoAccessDenied;
}

std::string Quoted(const std::string& path) {
  std::string quoted = "'";
  for (const char c : path)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

[[noreturn]] void StopWithReason(const StationFileResult& result) {
  pc::ReleaseTerminal();
  pc::WriteErrorLine("lunecho: " + result.Reason);
  pc::RunError(result.Error, result.At);
}

void WriteDataSet(pc::TextFile& file, const DataSet& set) {
  file.Write(StationLine(set));
}

// Notes the newest file of kept data sets that is newer than the station file (StationFileState).
void FindNewerKeptData();

}  // namespace

bool SetProgramDir(const std::string& dir) {
  ProgramDirRecord& record = *ProgramDirData;
  const bool stored = StoreText(record.Path, sizeof record.Path, dir);
  SetStationPlace(ProgramDir(), "");
  return stored;
}

std::string ProgramDir() {
  const ProgramDirRecord& record = *ProgramDirData;
  return TextOf(record.Path, sizeof record.Path);
}

bool SetStationPlace(const std::string& dir, const std::string& example) {
  StationPlaceRecord& record = *StationPlaceData;
  if (StoreText(record.Dir, sizeof record.Dir, dir) &&
      StoreText(record.Example, sizeof record.Example, example))
    return true;
  StoreText(record.Dir, sizeof record.Dir, ProgramDir());
  StoreText(record.Example, sizeof record.Example, "");
  return false;
}

bool SetKeepPlaces(const std::string& userDir, const std::string& tempDir) {
  StationPlaceRecord& record = *StationPlaceData;
  if (StoreText(record.UserDir, sizeof record.UserDir, userDir) &&
      StoreText(record.TempDir, sizeof record.TempDir, tempDir))
    return true;
  StoreText(record.UserDir, sizeof record.UserDir, "");
  StoreText(record.TempDir, sizeof record.TempDir, "");
  return false;
}

std::string StationDir() {
  const StationPlaceRecord& record = *StationPlaceData;
  return TextOf(record.Dir, sizeof record.Dir);
}

std::string StationFilePath() {
  const std::string dir = StationDir();
  return pc::dos::TrueName(dir + StationFileName);
}

std::string StationLoadPath() {
  const StationPlaceRecord& record = *StationPlaceData;
  const std::string example = TextOf(record.Example, sizeof record.Example);
  if (!example.empty() && !pc::dos::FileExists(StationDir() + StationFileName))
    return example;
  return StationFilePath();
}

StationFileResult ReadStationFile(StationFileRefusal* refusal) {
  StationFileStateRecord& state = *StationFileState;
  const std::string path = StationLoadPath();
  const bool fromStationFile = path == StationFilePath();
  state.Loaded = true;
  state.AtLoad = pc::StampOf(StationFilePath());
  FindNewerKeptData();
  pc::TextFile file;
  if (file.Reset(path) != 0) {  // no station file yet: five empty data sets
    if (refusal != nullptr)
      *refusal = {file.Refusal(), file.Reason()};
    return {};
  }
  const pc::FileStamp loaded = file.Stamp();
  if (fromStationFile)
    state.AtLoad = loaded;
  // Not read at all: a huge file of blanks would hold the start for an hour.
  if (loaded.size > MaxStationFileBytes) {
    file.Abandon();
    return {pc::kIoInvalidNumericFormat, kLoadCheckAt,
            pc::ShownPath(path) + " is " + std::to_string(loaded.size) +
                " bytes long, too long for a station file (at most " +
                std::to_string(MaxStationFileBytes) + ")"};
  }
  for (int number = 1; number <= DataSetCount; ++number) {
    const int rangeError = ReadDataSet(file, (*DataSets)[number]);
    int error = file.TakeError();
    if (error == 0)
      error = rangeError;
    if (error != 0) {
      file.Abandon();
      return {error, kLoadCheckAt, ""};
    }
  }
  if (const int error = file.Close(); error != 0)
    return {error, kLoadCloseAt, ""};
  return {};
}

StationFileResult WriteStationFile() {
  StationFileStateRecord& state = *StationFileState;
  StoreText(state.SaveNotice, sizeof state.SaveNotice, "");
  const std::string path = StationFilePath();
  const std::string cannot = "cannot save " + pc::ShownPath(path) + ": ";
  // Another program (another lunecho) saved since the load: its file stays, this run's data
  // sets are kept beside it. Looked at here to spare the writing; the save itself looks again,
  // in one step with its replacement, for a save of another lunecho at the same moment.
  const pc::FileStamp* loaded = state.Loaded ? &state.AtLoad : nullptr;
  if (loaded != nullptr)
    if (const pc::FileChange change = pc::ChangeSince(*loaded, path);
        change != pc::FileChange::kNone)
      return {ChangeError(change), kSaveOpenAt, cannot + ChangeWords(change, path)};
  // The user's data directory is made by the first save.
  std::string why;
  if (const int error = pc::MakeDataDirectory(StationDir(), &why); error != 0)
    return {error, kSaveOpenAt, cannot + why};
  pc::TextFile file;
  if (const int error = file.RewriteReplacing(path, loaded); error != 0)
    return {error, kSaveOpenAt, cannot + file.Reason()};
  for (int number = 1; number <= DataSetCount; ++number) {
    WriteDataSet(file, (*DataSets)[number]);
    if (const int error = file.TakeError(); error != 0) {
      const std::string reason = file.Reason();
      // The old file stays as it was; the half-written replacement goes.
      file.Abandon();
      return {error, kSaveLineAt, cannot + reason};
    }
  }
  if (const int error = file.Close(); error != 0) {
    // Found by the save's own look: said as when it is found before the writing.
    if (file.Change() != pc::FileChange::kNone)
      return {ChangeError(file.Change()), kSaveOpenAt, cannot + ChangeWords(file.Change(), path)};
    return {error, kSaveCloseAt, cannot + file.Reason()};
  }
  state.AtLoad = pc::StampOf(path);
  // Its names are shown already; only a host's reason of many words could pass the field.
  StoreText(state.SaveNotice, sizeof state.SaveNotice,
            file.Notice().substr(0, sizeof state.SaveNotice - 1));
  return {};
}

void LoadStationFile() {
  const StationFileResult result = ReadStationFile();
  if (result.Error == 0)
    return;
  if (!result.Reason.empty())
    StopWithReason(result);
  pc::RunError(result.Error, result.At);
}

void SaveStationFile() {
  StationFileResult result = WriteStationFile();
  if (result.Error == 0)
    return;
  std::string kept;
  std::string why;
  std::string notice;
  const int error = KeepStationData(kept, why, &notice);
  if (kept.empty() && error == 0)
    result.Reason += "; it already holds these data sets";
  else if (error == 0)
    result.Reason += "; the data sets are kept in " + pc::ShownPath(kept) +
                     (why.empty() ? "" : " (not beside it: " + why + ")") +
                     (notice.empty() ? "" : " (" + notice + ")");
  else
    result.Reason += "; the data sets are lost: cannot write " + why;
  StopWithReason(result);
}

int KeepStationData(std::string& keptPath, std::string& why, std::string* notice) {
  keptPath.clear();
  why.clear();
  if (notice != nullptr)
    notice->clear();
  const std::string text = StationText();
  const pc::FileStamp now = pc::StampOf(StationFilePath());
  if (now.exists && now.size == static_cast<std::int64_t>(text.size()) &&
      now.digest == pc::DigestOf(text))
    return 0;  // nothing that the station file does not hold
  const StationPlaceRecord& record = *StationPlaceData;
  const std::string places[] = {StationDir(), TextOf(record.UserDir, sizeof record.UserDir),
                                TextOf(record.TempDir, sizeof record.TempDir)};
  int first = -1;
  std::string firstPath;
  for (const std::string& dir : places) {
    if (&dir != &places[0] && (dir.empty() || dir == places[0]))
      continue;
    std::string path;
    std::string reason;
    std::string written;
    const int error = WriteKeptFile(dir, text, path, reason, written);
    if (error == 0) {
      keptPath = path;
      if (notice != nullptr)
        *notice = written;
      return 0;
    }
    if (first < 0) {
      first = error;
      firstPath = path;
      why = pc::ShownPath(path) + ": " + reason;
    }
  }
  keptPath = firstPath;
  return first;
}

namespace {

void FindNewerKeptData() {
  StationFileStateRecord& state = *StationFileState;
  StoreText(state.NewerKept, sizeof state.NewerKept, "");
  const std::string base = StationFilePath();
  const pc::FileStamp station = pc::StampOf(base);
  std::int64_t newest = station.exists ? station.modifiedNs : -1;
  for (int n = 0; n < kKeptNames; ++n) {
    const std::string name = KeptName(base, n);
    const pc::FileStamp kept = pc::StampOf(name);
    if (kept.exists && kept.modifiedNs > newest) {
      newest = kept.modifiedNs;
      StoreText(state.NewerKept, sizeof state.NewerKept, name);
    }
  }
}

}  // namespace

std::string NewerKeptDataNotice() {
  const StationFileStateRecord& state = *StationFileState;
  const std::string kept = TextOf(state.NewerKept, sizeof state.NewerKept);
  if (kept.empty())
    return {};
  // Still newer: a save in this run may have made it old news.
  const pc::FileStamp keptNow = pc::StampOf(kept);
  const pc::FileStamp station = pc::StampOf(StationFilePath());
  if (!keptNow.exists || (station.exists && station.modifiedNs >= keptNow.modifiedNs))
    return {};
  return "lunecho: " + pc::ShownPath(kept) +
         " holds data sets kept by an earlier run, newer than " + pc::ShownPath(StationFilePath()) +
         "; to use them: mv -- " + Quoted(pc::ShownPath(kept)) + " " +
         Quoted(pc::ShownPath(StationFilePath()));
}

std::string SaveNoticeLine() {
  const StationFileStateRecord& state = *StationFileState;
  const std::string notice = TextOf(state.SaveNotice, sizeof state.SaveNotice);
  if (notice.empty())
    return {};
  return "lunecho: " + pc::ShownPath(StationFilePath()) + " was " + notice;
}

bool IsDataSetValid(int number) {
  if (number < 1 || number > DataSetCount)
    return false;
  const DataSet& set = (*DataSets)[number];
  return set.FrequencyMHz != 0 && set.TxAntennaGainDbi != 0 && set.TxPowerW != 0 &&
         set.RxAntennaGainDbi != 0 && set.RxNoiseFigureDb != 0 && set.RxBandwidthHz != 0 &&
         set.SkyTempK != 0;
}

}  // namespace lunecho
