#include "calc/station.h"

#include <cstring>

#include "platform/dos/dosnames.h"
#include "platform/host/files/textfile.h"
#include "platform/machine/cpu.h"
#include "platform/machine/numtext.h"
#include "platform/machine/runtime.h"

namespace lunecho {

pc::DataVar<DataSetTable> DataSets;
pc::DataVar<ProgramDirRecord> ProgramDirData;
pc::DataVar<StationPlaceRecord> StationPlaceData;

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

void WriteDataSet(pc::TextFile& file, const DataSet& set) {
  for (int i = 0; i < RealFieldCount; ++i) {
    file.WriteFixed(set.*RealFields[i], kFieldWidth, kFileDecimals[i]);
    file.Write(" ");
  }
  file.WriteInteger(set.SkyTempK, kSkyTempWidth);
  file.WriteLineEnd();
}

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

StationFileResult ReadStationFile() {
  pc::TextFile file;
  if (file.Reset(StationLoadPath()) != 0)
    return {};  // no station file yet: five empty data sets
  for (int number = 1; number <= DataSetCount; ++number) {
    const int rangeError = ReadDataSet(file, (*DataSets)[number]);
    int error = file.TakeError();
    if (error == 0)
      error = rangeError;
    if (error != 0) {
      file.Abandon();
      return {error, kLoadCheckAt};
    }
  }
  if (const int error = file.Close(); error != 0)
    return {error, kLoadCloseAt};
  return {};
}

StationFileResult WriteStationFile() {
  // The user's data directory is made by the first save.
  if (const int error = pc::MakeDataDirectory(StationDir()); error != 0)
    return {error, kSaveOpenAt};
  pc::TextFile file;
  if (const int error = file.RewriteReplacing(StationFilePath()); error != 0)
    return {error, kSaveOpenAt};
  for (int number = 1; number <= DataSetCount; ++number) {
    WriteDataSet(file, (*DataSets)[number]);
    if (const int error = file.TakeError(); error != 0) {
      // The old file stays as it was; the half-written replacement goes.
      file.Abandon();
      return {error, kSaveLineAt};
    }
  }
  if (const int error = file.Close(); error != 0)
    return {error, kSaveCloseAt};
  return {};
}

void LoadStationFile() {
  if (const StationFileResult result = ReadStationFile(); result.Error != 0)
    pc::RunError(result.Error, result.At);
}

void SaveStationFile() {
  if (const StationFileResult result = WriteStationFile(); result.Error != 0)
    pc::RunError(result.Error, result.At);
}

int KeepStationData(std::string& keptPath) {
  const std::string base = StationFilePath() + ".save";
  keptPath = base;
  if (const int error = pc::MakeDataDirectory(StationDir()); error != 0)
    return error;
  constexpr int kNumberedNames = 100;
  pc::TextFile file;
  int error = pc::kIoFileExists;
  for (int n = 0; n < kNumberedNames && error == pc::kIoFileExists; ++n) {
    const std::string name = n == 0 ? base : base + "." + std::to_string(n);
    keptPath = name;
    error = file.RewriteNew(name);
  }
  if (error != 0)
    return error;
  for (int number = 1; number <= DataSetCount; ++number)
    WriteDataSet(file, (*DataSets)[number]);
  return file.Close();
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
