#include "calc/station.h"

#include <cstring>

#include "platform/host/files/textfile.h"
#include "platform/machine/cpu.h"
#include "platform/machine/runtime.h"

namespace lunecho {

pc::DataVar<DataSetTable> DataSets;
pc::DataVar<ProgramDirRecord> ProgramDirData;

namespace {

constexpr const char* kStationFileName = "Station.Dat";

// Where the run-time reports each I/O check of the station file.
constexpr pc::CodeAddress kLoadCheckAt = pc::MakeCodeAddress(0x0000, 0x01A4);
constexpr pc::CodeAddress kLoadCloseAt = pc::MakeCodeAddress(0x0000, 0x01D9);
constexpr pc::CodeAddress kSaveOpenAt = pc::MakeCodeAddress(0x0000, 0x0217);
constexpr pc::CodeAddress kSaveLineAt = pc::MakeCodeAddress(0x0000, 0x0356);
constexpr pc::CodeAddress kSaveCloseAt = pc::MakeCodeAddress(0x0000, 0x037B);

// The decimals of each Real field in the file, all of width 5; the sky temperature is an
// integer of width 4.
constexpr int kFileDecimals[RealFieldCount] = {0, 1, 0, 1, 1, 2, 2, 0, 2};

void ReadDataSet(pc::TextFile& file, DataSet& set) {
  for (Real DataSet::*field : RealFields)
    set.*field = file.ReadReal();
  set.SkyTempK = file.ReadInt16();
}

void WriteDataSet(pc::TextFile& file, const DataSet& set) {
  for (int i = 0; i < RealFieldCount; ++i) {
    file.WriteFixed(set.*RealFields[i], 5, kFileDecimals[i]);
    file.Write(" ");
  }
  file.WriteInteger(set.SkyTempK, 4);
  file.WriteLineEnd();
}

}  // namespace

bool SetProgramDir(const std::string& dir) {
  ProgramDirRecord& record = *ProgramDirData;
  std::memset(record.Path, 0, sizeof record.Path);
  if (dir.size() >= sizeof record.Path)
    return false;
  std::memcpy(record.Path, dir.data(), dir.size());
  return true;
}

std::string ProgramDir() {
  const ProgramDirRecord& record = *ProgramDirData;
  return std::string(record.Path, strnlen(record.Path, sizeof record.Path));
}

std::string StationFilePath() {
  const std::string dir = ProgramDir();
  return dir + pc::MatchFileNameCase(dir, kStationFileName);
}

void LoadStationFile() {
  pc::TextFile file;
  if (file.Reset(StationFilePath()) != 0)
    return;  // no station file yet: five empty data sets
  for (int number = 1; number <= DataSetCount; ++number) {
    ReadDataSet(file, (*DataSets)[number]);
    if (const int error = file.TakeError(); error != 0) {
      file.Abandon();
      pc::RunError(error, kLoadCheckAt);
    }
  }
  if (const int error = file.Close(); error != 0)
    pc::RunError(error, kLoadCloseAt);
}

void SaveStationFile() {
  pc::TextFile file;
  if (const int error = file.RewriteReplacing(StationFilePath()); error != 0)
    pc::RunError(error, kSaveOpenAt);
  for (int number = 1; number <= DataSetCount; ++number) {
    WriteDataSet(file, (*DataSets)[number]);
    if (const int error = file.TakeError(); error != 0) {
      // The old file stays as it was; the half-written replacement goes.
      file.Abandon();
      pc::RunError(error, kSaveLineAt);
    }
  }
  if (const int error = file.Close(); error != 0)
    pc::RunError(error, kSaveCloseAt);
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
