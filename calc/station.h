// The five station data sets and the station file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/files/textfile.h"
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
  // Where kept data sets go when the station directory will not take them: the user's data
  // directory, then the directory for temporary files ("" for none).
  char UserDir[4096 + 1];
  char TempDir[4096 + 1];
};
extern pc::DataVar<StationPlaceRecord> StationPlaceData;

// The station file's name; an existing file of this name in another case is the one used.
inline constexpr const char* StationFileName = "Station.Dat";

struct StationPlace {
  std::string dir;           // with its trailing separator; "" for the current directory
  std::string example;       // the file to load while dir holds no station file; "" for none
  std::string userDir = {};  // where kept data sets go when dir will not take them; "" for none
  std::string tempDir = {};  // and after that; "" for none
};

// False (and the place left at ProgramDir) for a path longer than a host path can be. The entry
// file chooses the place for its host (LUNECHO_DIR, a portable copy's own directory, or the
// user's data directory) and the driver sets it at start-up.
bool SetStationPlace(const std::string& dir, const std::string& example);
// The places for kept data sets after the station directory; false (and none) for a path longer
// than a host path can be.
bool SetKeepPlaces(const std::string& userDir, const std::string& tempDir);
std::string StationDir();

// The station file as the load found it, so that a save notices another program's change (the
// stamp of a missing file when there was none), and a file of kept data sets newer than the
// station file found at start-up ("" for none).
struct StationFileStateRecord {
  bool Loaded;  // the load has looked (without a load there is nothing to compare with)
  pc::FileStamp AtLoad;
  char NewerKept[4096 + 1];
  // How the last save went otherwise than asked (written in place, saying why); "" for as asked.
  char SaveNotice[511 + 1];
};
extern pc::DataVar<StationFileStateRecord> StationFileState;

// A station file is five short lines: a larger one is not read at all.
inline constexpr std::int64_t MaxStationFileBytes = 1 << 20;

// The station file in use, the one a save writes: StationDir + the existing file's name in any
// case, else "Station.Dat" (found as DOS finds it, platform/dos/dosnames.h).
std::string StationFilePath();
// The file the load reads: the station file, or the example while there is none.
std::string StationLoadPath();

// The first I/O error of a load or a save (0 for none) and where the run-time reports it.
struct StationFileResult {
  int Error = 0;
  pc::CodeAddress At = 0;
  std::string Reason;  // why, in words for the user ("" when Error is 0)
};
// A file the load cannot open gives five empty data sets and no error: what it found at the name
// instead (kNone when the file opened), and the host's words for a refusal.
struct StationFileRefusal {
  pc::OpenRefusal Kind = pc::OpenRefusal::kNone;
  std::string Reason;
};
// Loading and saving without the fatal stop, which LoadStationFile and SaveStationFile make of
// the error these report. A load that could not open the file says in refusal, when given, what
// it found.
StationFileResult ReadStationFile(StationFileRefusal* refusal = nullptr);
StationFileResult WriteStationFile();

// Keeps the data sets when the program must end unasked (the terminal gone, a termination from
// outside) or a save failed: writes them in the station file's format to a new file named after
// the station file with ".save" (".save.1", ".save.2", ... when that is taken): beside the station
// file, or where that cannot be, in the user's data directory, else in the directory for
// temporary files. The station file itself is not touched. Nothing is written when the station
// file already holds exactly these data sets: keptPath is then "". Returns 0 when they are kept
// (or need not be), else the I/O error number of the first place tried; keptPath is the file
// written, or the first name that could not be; why names the file that could not be written
// beside the station file and says why ("" when it could); notice, when given, says what the user
// should know of the file written (that it could not be flushed to the disk), "" for nothing.
int KeepStationData(std::string& keptPath, std::string& why, std::string* notice = nullptr);

// The line that tells, as the program ends, of kept data sets newer than the station file, with
// the command that puts them in place; "" when there are none.
std::string NewerKeptDataNotice();
// The line that tells, as the program ends, how the save went otherwise than asked (the file
// written in place because the new one could not keep what the old carried); "" for as asked.
std::string SaveNoticeLine();

// Fatal run-time error on a malformed file, after a line on standard error that says why when the
// reason is not just the number (a file too large to be a station file).
void LoadStationFile();
// Fatal run-time error when the file cannot be written or another program changed it since the
// load (also a save of another lunecho at the same moment: the comparison and the replacement are
// one step against other saves); the data sets are kept first (KeepStationData), and standard
// error names the file, the reason and where the data sets went.
void SaveStationFile();
bool IsDataSetValid(int number);

}  // namespace lunecho
