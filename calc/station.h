// The five station data sets and the station file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/dataseg.h"

namespace lunecho {

using Real = double;

struct DataSet {
  Real FrequencyMHz;
  Real TxAntennaGainDbi;
  Real TxPowerW;
  Real TxLineLossDb;
  Real RxAntennaGainDbi;
  Real RxLineLossDb;
  Real RxNoiseFigureDb;
  Real RxBandwidthHz;
  Real RxArrayTempK;
  std::int16_t SkyTempK;
};

inline constexpr int DataSetCount = 5;

struct DataSetTable {
  DataSet Sets[DataSetCount];
  DataSet& operator[](int number) { return Sets[number - 1]; }  // numbered 1 to 5
};

// The global table, in the program's data segment.
extern pc::DataVar<DataSetTable> DataSets;

// The directory of the program's own executable with its trailing separator ("" when unknown).
// Set by the driver at start-up; lives on the host side because a host path has no DOS limit.
void SetProgramDir(const std::string& dir);
const std::string& ProgramDir();

// The station file's path: ProgramDir + the existing file's name in any case, else "Station.Dat".
std::string StationFilePath();

void LoadStationFile();  // fatal run-time error on a malformed file
void SaveStationFile();  // fatal run-time error when the file cannot be written
bool IsDataSetValid(int number);

}  // namespace lunecho
