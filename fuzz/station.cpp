// The station file from foreign hands: the bytes are "Station.Dat"; the calculator loads it, the
// results panel shows every data set, the file is saved and loaded again. The load and the save
// are the calculator's own, without the fatal stop they end in on an error (which would end this
// process too): the error they report is checked instead.
//
// Checked:
// - the first load either fails with run-time error 106 where the load checks each data set, or
//   gives data sets whose save loads again without an error, to the same values within the
//   rounding of the file's decimals;
// - the saved file is five lines of ten fields, each ending in CR LF; the reloaded data sets,
//   saved and loaded once more, come back exactly (a value the file has rounded stays put; only
//   the sign of a zero may go, as "-0.0" loads as a zero);
// - no NaN or infinity reaches the link budget or the results panel.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "calc/driverstate.h"
#include "calc/linkbudget.h"
#include "calc/station.h"
#include "platform/devices/screen.h"
#include "platform/dos/dosmachine.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/process/programs.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/dataseg.h"
#include "ui/mainscreen.h"

namespace {

using lunecho::DataSet;
using lunecho::DataSets;

// Where the load checks a data set for an I/O error, as the run-time would report it.
constexpr pc::CodeAddress kLoadCheckAt = pc::MakeCodeAddress(0x0000, 0x01A4);
// The file's decimals of the ten fields of a data set: how far a save may round them.
constexpr int kDecimals[10] = {0, 1, 0, 1, 1, 2, 2, 0, 2, 0};

std::string dir;

[[noreturn]] void Violated(const std::string& what) {
  std::fprintf(stderr, "station file: %s\n", what.c_str());
  std::abort();
}

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

bool WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    ok = n > 0;
    done += ok ? static_cast<std::size_t>(n) : 0;
  }
  return close(fd) == 0 && ok;
}

std::vector<double> AllFields() {
  std::vector<double> all;
  for (int number = 1; number <= lunecho::DataSetCount; ++number) {
    const DataSet& set = (*DataSets)[number];
    for (double DataSet::*field : lunecho::RealFields)
      all.push_back(set.*field);
    all.push_back(set.SkyTempK);
  }
  return all;
}

void CheckResultsPanels() {
  pc::ResetScreen(0x07);
  for (int number = 1; number <= lunecho::DataSetCount; ++number) {
    lunecho::DriverState->CurrentDataSet = static_cast<std::uint8_t>(number);
    lunecho::ShowResultsPanel();
    const lunecho::LinkBudgetRecord& b = *lunecho::LinkBudget;
    for (const double value : {b.ErpKw, b.LineLossTempK, b.ReceiverTempK, b.EffectiveTempK,
                               b.ColdSkyTempK, b.SnPerigeeDb})
      if (!std::isfinite(value))
        Violated("a link budget figure is not finite in data set " + std::to_string(number));
    std::string screen = pc::DumpScreenText();
    for (char& c : screen)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (screen.find("nan") != std::string::npos || screen.find("inf") != std::string::npos)
      Violated("NaN or infinity on the results panel of data set " + std::to_string(number));
  }
}

void CheckFileLayout(const std::string& text) {
  std::size_t lines = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    ++lines;
    std::size_t fields = 0;
    bool inField = false;
    for (std::size_t i = start; i < end; ++i) {
      if (text[i] != ' ' && !inField)
        ++fields;
      inField = text[i] != ' ';
    }
    if (fields != 10)
      Violated("a saved line does not hold ten fields: " + text.substr(start, end - start));
  }
  if (lines != 5 || start != text.size())
    Violated("the saved file is not five lines ending in CR LF");
}

void CheckSaved(const char* which) {
  const lunecho::StationFileResult saved = lunecho::WriteStationFile();
  if (saved.Error != 0)
    Violated(std::string("the ") + which + " save failed with error " +
             std::to_string(saved.Error));
}

void RemoveDir() {
  unlink((dir + "/Station.Dat").c_str());
  rmdir(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // On a memory file system when there is one: every input is written and read back twice.
  std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  pattern += "/fuzz-station-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("fuzz_station: mkdtemp");
    std::exit(1);
  }
  dir = pattern;
  std::atexit(RemoveDir);
  pc::StartHeadless();
  pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = dir + "/Station.Dat";
  if (!WriteWhole(path, data, size)) {
    std::perror("fuzz_station: cannot write the input");
    std::abort();
  }
  pc::ClearDataSegment();
  lunecho::SetProgramDir(dir + "/");
  lunecho::InitLinkBudget();

  const lunecho::StationFileResult loaded = lunecho::ReadStationFile();
  if (loaded.Error != 0) {
    if (loaded.Error != 106 || loaded.At != kLoadCheckAt)
      Violated("the load failed with error " + std::to_string(loaded.Error));
    return 0;
  }
  const std::vector<double> first = AllFields();
  CheckResultsPanels();

  CheckSaved("first");
  const std::string saved = ReadWhole(path);
  CheckFileLayout(saved);

  *DataSets = {};
  const lunecho::StationFileResult reloaded = lunecho::ReadStationFile();
  if (reloaded.Error != 0)
    Violated("the saved file does not load: error " + std::to_string(reloaded.Error));
  const std::vector<double> second = AllFields();
  for (std::size_t i = 0; i < first.size(); ++i) {
    const double rounding = 0.5 * std::pow(10.0, -kDecimals[i % 10]);
    const double allowed = rounding * (1 + 1e-9) + std::fabs(first[i]) * 1e-15;
    if (!(std::fabs(second[i] - first[i]) <= allowed))
      Violated("field " + std::to_string(i % 10 + 1) + " of data set " +
               std::to_string(i / 10 + 1) + " came back as " + std::to_string(second[i]) +
               " instead of " + std::to_string(first[i]));
  }

  CheckSaved("second");
  CheckFileLayout(ReadWhole(path));
  *DataSets = {};
  if (lunecho::ReadStationFile().Error != 0)
    Violated("the second save does not load");
  const std::vector<double> third = AllFields();
  for (std::size_t i = 0; i < second.size(); ++i)
    if (third[i] != second[i])
      Violated("field " + std::to_string(i % 10 + 1) + " of data set " +
               std::to_string(i / 10 + 1) + " moved from " + std::to_string(second[i]) + " to " +
               std::to_string(third[i]) + " in a second save");
  return 0;
}
