// The five station data sets and the station file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/cpu.h"
#include "platform/machine/dataseg.h"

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

// Fields 1 to 9 of a data set, the Reals, in their order; field 10 is the integer SkyTempK.
inline constexpr int RealFieldCount = 9;
inline constexpr Real DataSet::*RealFields[RealFieldCount] = {
    &DataSet::FrequencyMHz,    &DataSet::TxAntennaGainDbi, &DataSet::TxPowerW,
    &DataSet::TxLineLossDb,    &DataSet::RxAntennaGainDbi, &DataSet::RxLineLossDb,
    &DataSet::RxNoiseFigureDb, &DataSet::RxBandwidthHz,    &DataSet::RxArrayTempK,
};

inline constexpr int DataSetCount = 5;

// The most a transmitter power field takes (W).
inline constexpr Real TxPowerMaximumW = 3000;

struct DataSetTable {
  DataSet Sets[DataSetCount];
  DataSet& operator[](int number) { return Sets[number - 1]; }  // numbered 1 to 5
};

// The global table, in the program's data segment.
extern pc::DataVar<DataSetTable> DataSets;

// The directory of the program's own executable with its trailing separator ("" when unknown),
// kept whole: a host path is far longer than DOS's 67 characters, and a cut directory would
// silently lose the station file.
struct ProgramDirRecord {
  char Path[4096 + 1];
};
extern pc::DataVar<ProgramDirRecord> ProgramDirData;

// Set by the driver at start-up. A directory longer than a host path can be (it cannot come from
// the system) is refused: ProgramDir becomes "" and the result is false. Also makes ProgramDir the
// station directory, without an example (a portable copy).
bool SetProgramDir(const std::string& dir);
std::string ProgramDir();

// Where the station file is kept: its directory (with the trailing separator, "" for the current
// directory) and, while that holds no station file yet, the example file the first start loads
// instead ("" for none). An installed calculator keeps its stations in the user's data directory.
struct StationPlaceRecord {
  char Dir[4096 + 1];
  char Example[4096 + 1];
};
extern pc::DataVar<StationPlaceRecord> StationPlaceData;

// The station file's name; an existing file of this name in another case is the one used.
inline constexpr const char* StationFileName = "Station.Dat";

struct StationPlace {
  std::string dir;      // with its trailing separator; "" for the current directory
  std::string example;  // the file to load while dir holds no station file; "" for none
};

// False (and the place left at ProgramDir) for a path longer than a host path can be. The entry
// file chooses the place for its host (LUNECHO_DIR, a portable copy's own directory, or the
// user's data directory) and the driver sets it at start-up.
bool SetStationPlace(const std::string& dir, const std::string& example);
std::string StationDir();

// The station file in use, the one a save writes: StationDir + the existing file's name in any
// case, else "Station.Dat" (found as DOS finds it, platform/dos/dosnames.h).
std::string StationFilePath();
// The file the load reads: the station file, or the example while there is none.
std::string StationLoadPath();

// The first I/O error of a load or a save (0 for none) and where the run-time reports it.
struct StationFileResult {
  int Error = 0;
  pc::CodeAddress At = 0;
};
// Loading and saving without the fatal stop, which LoadStationFile and SaveStationFile make of
// the error these report.
StationFileResult ReadStationFile();
StationFileResult WriteStationFile();

// Keeps the data sets when the program must end unasked (the terminal gone, a termination from
// outside): writes them in the station file's format to a new file beside the station file, named
// after it with ".save" (".save.1", ".save.2", ... when that is taken). The station file itself is
// not touched. Returns the I/O error number (0 on success); keptPath is the file written, or the
// name that could not be.
int KeepStationData(std::string& keptPath);

void LoadStationFile();  // fatal run-time error on a malformed file
void SaveStationFile();  // fatal run-time error when the file cannot be written
bool IsDataSetValid(int number);

}  // namespace lunecho
