// The station data sets: the file's format, reading it from foreign hands, saving without loss.
#include "calc/station.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos/dosmachine.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/files/textfile.h"
#include "platform/host/process/programs.h"
#include "platform/machine/dataseg.h"
#include "platform/machine/numtext.h"
#include "platform/machine/runtime.h"
#include "tests/support/files.h"
#include "tests/support/posix_mock.h"
#include "tests/support/require.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

using lunecho::DataSet;
using lunecho::DataSets;

const DataSet kExample = {144, 21.5, 1000, 0.5, 21.5, 0.3, 0.5, 50, 30, 200};
const std::string kExampleLine = "  144  21.5  1000   0.5  21.5  0.30  0.50    50 30.00  200\r\n";
const std::string kEmptyLine = "    0   0.0     0   0.0   0.0  0.00  0.00     0  0.00    0\r\n";

std::vector<double> FieldsOf(const DataSet& set) {
  return {set.FrequencyMHz,     set.TxAntennaGainDbi,
          set.TxPowerW,         set.TxLineLossDb,
          set.RxAntennaGainDbi, set.RxLineLossDb,
          set.RxNoiseFigureDb,  set.RxBandwidthHz,
          set.RxArrayTempK,     static_cast<double>(set.SkyTempK)};
}

// All fifty fields, data set 1 first.
std::vector<double> AllFields() {
  std::vector<double> all;
  for (int number = 1; number <= lunecho::DataSetCount; ++number) {
    const auto fields = FieldsOf((*DataSets)[number]);
    all.insert(all.end(), fields.begin(), fields.end());
  }
  return all;
}

class StationFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    pc::ClearDataSegment();
    pc::StartDosMachine(pc::HostFiles(), pc::HostPrograms());
    ASSERT_TRUE(lunecho::SetProgramDir(dir_ + "/"));
  }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& bytes, const std::string& name = "Station.Dat") const {
    testsupport::WriteFileBytes(PathOf(name), bytes);
  }
  std::string Get(const std::string& name = "Station.Dat") const {
    return testsupport::ReadFileBytes(PathOf(name));
  }
  std::vector<std::string> Names() const { return testsupport::SortedFileNames(dir_); }
  // Starts again with nothing but a station file of these bytes, loaded.
  void LoadAfresh(const std::string& bytes) {
    for (const std::string& name : Names())
      fs::remove(PathOf(name));
    Put(bytes);
    pc::ClearDataSegment();
    ASSERT_TRUE(lunecho::SetProgramDir(dir_ + "/"));
    lunecho::LoadStationFile();
  }

  testsupport::TempDir tmp_{"/tmp", "station-test"};
  std::string dir_ = tmp_.path().string();
};

TEST_F(StationFile, SavesTheFixedLayout) {
  (*DataSets)[1] = kExample;
  (*DataSets)[3] = {100000, -1.5, 3000, 25, 100, 0.125, 10, 10000, 300, -32768};
  lunecho::SaveStationFile();
  EXPECT_EQ(kExampleLine.size(), 60u);  // 58 characters and CR LF
  EXPECT_EQ(Get(), kExampleLine + kEmptyLine +
                       "100000  -1.5  3000  25.0 100.0  0.13 10.00 10000 300.00 -32768\r\n" +
                       kEmptyLine + kEmptyLine);
  EXPECT_EQ(Names(), std::vector<std::string>{"Station.Dat"});
}

TEST_F(StationFile, SaveAndReloadRoundsToTheFileFields) {
  DataSet typed = kExample;
  typed.FrequencyMHz = 144.3;
  typed.RxArrayTempK = 30.257;
  typed.RxNoiseFigureDb = 0.125;
  (*DataSets)[2] = typed;
  lunecho::SaveStationFile();
  pc::ClearDataSegment();
  ASSERT_TRUE(lunecho::SetProgramDir(dir_ + "/"));
  lunecho::LoadStationFile();
  const DataSet& back = (*DataSets)[2];
  EXPECT_EQ(back.FrequencyMHz, 144);
  EXPECT_EQ(back.RxArrayTempK, 30.26);
  EXPECT_EQ(back.RxNoiseFigureDb, 0.13);
  EXPECT_EQ(back.TxAntennaGainDbi, 21.5);
  EXPECT_EQ(back.SkyTempK, 200);
}

TEST_F(StationFile, LoadsAnyLayoutOfNumbers) {
  std::vector<double> numbers;
  std::vector<std::string> texts;
  for (int i = 1; i <= 50; ++i) {
    // Every tenth number is a sky temperature, an integer.
    numbers.push_back(i % 10 == 0 ? i : i + 0.25);
    texts.push_back(i % 10 == 0 ? pc::FormatInteger(i, 0) : pc::FormatFixed(i + 0.25, 0, 2));
  }
  std::string oneLine, onePerLine, fiveLines, first23Text;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    oneLine += texts[i] + " ";
    onePerLine += texts[i] + "\r\n";
    fiveLines += texts[i] + ((i + 1) % 10 == 0 ? "\r\n" : "  ");
    if (i < 23)
      first23Text += texts[i] + " ";
  }
  std::vector<double> first23(numbers.begin(), numbers.begin() + 23);

  const struct {
    const char* name;
    std::string content;
    std::vector<double> expected;
  } cases[] = {
      {"fifty on one line", oneLine, numbers},
      {"one per line", onePerLine, numbers},
      {"five lines of ten", fiveLines, numbers},
      {"tabs, LF only, extra numbers after the fiftieth",
       "\t" + oneLine + "\n 1 2 3 junk-after-the-fiftieth", numbers},
      {"23 numbers", first23Text, first23},
      {"Ctrl-Z in the middle of a number",
       "144 21.5 10\x1a"
       "00 0.5\r\n",
       {144, 21.5, 10, 0, 0, 0, 0, 0, 0, 0}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ClearDataSegment();
    ASSERT_TRUE(lunecho::SetProgramDir(dir_ + "/"));
    Put(c.content);
    lunecho::LoadStationFile();
    std::vector<double> expected = c.expected;
    expected.resize(50, 0);
    EXPECT_EQ(AllFields(), expected);
  }
}

TEST_F(StationFile, UnreadableFileLeavesEmptyDataSets) {
  // Missing, a directory, and (for an ordinary user) a file without read permission.
  lunecho::LoadStationFile();
  EXPECT_EQ(AllFields(), std::vector<double>(50, 0));
  ASSERT_EQ(::mkdir(PathOf("Station.Dat").c_str(), 0755), 0);
  lunecho::LoadStationFile();
  EXPECT_EQ(AllFields(), std::vector<double>(50, 0));
  Put(kExampleLine, "STATION.DAT");
  ASSERT_EQ(::rmdir(PathOf("Station.Dat").c_str()), 0);
  ASSERT_EQ(::chmod(PathOf("STATION.DAT").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  // Root reads every file, so a child gives root up before it meets the missing permission.
  EXPECT_EXIT(
      {
        if (!testsupport::DropToUnprivilegedUser())
          std::_Exit(2);
        lunecho::LoadStationFile();
        std::_Exit(AllFields() == std::vector<double>(50, 0) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  for (int number = 1; number <= lunecho::DataSetCount; ++number)
    EXPECT_FALSE(lunecho::IsDataSetValid(number));
}

// A station file is five short lines: up to a mebibyte is read as any file (only the first 64
// digits make the number), anything larger is not read at all but refused at once as a bad file,
// saying why; a sparse terabyte would otherwise hold the start for an hour and a half.
TEST_F(StationFile, FilesOverAMebibyteAreRefusedAtOnce) {
  {
    std::ofstream out(PathOf("Station.Dat"), std::ios::binary);
    out << std::string(lunecho::MaxStationFileBytes, '7');
  }
  lunecho::LoadStationFile();
  std::vector<double> expected(50, 0);
  expected[0] = std::stod(std::string(64, '7'));
  EXPECT_EQ(AllFields(), expected);

  for (const std::uintmax_t size :
       {std::uintmax_t(lunecho::MaxStationFileBytes) + 1, std::uintmax_t{1} << 40}) {
    SCOPED_TRACE(size);
    fs::resize_file(PathOf("Station.Dat"), size);
    const std::string stderrText = "^lunecho: " + PathOf("Station.Dat") + " is " +
                                   std::to_string(size) +
                                   " bytes long, too long for a station file \\(at most "
                                   "1048576\\)\n"
                                   "Runtime error 106 at 0000:01A4\\.\n$";
    EXPECT_EXIT(lunecho::LoadStationFile(), ::testing::ExitedWithCode(106), stderrText);
  }
}

TEST_F(StationFile, FindsTheFileInAnyCaseAndSavesBackToIt) {
  Put(kExampleLine, "STATION.DAT");
  lunecho::LoadStationFile();
  EXPECT_EQ(FieldsOf((*DataSets)[1]), FieldsOf(kExample));
  (*DataSets)[2] = kExample;
  lunecho::SaveStationFile();
  EXPECT_EQ(Names(), std::vector<std::string>{"STATION.DAT"});
  EXPECT_EQ(Get("STATION.DAT"), kExampleLine + kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine);
}

TEST_F(StationFile, EmptyProgramDirMeansCurrentDirectory) {
  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  lunecho::SetProgramDir("");
  (*DataSets)[1] = kExample;
  lunecho::SaveStationFile();
  (*DataSets)[1] = DataSet{};
  lunecho::LoadStationFile();
  fs::current_path(saved);
  EXPECT_EQ(FieldsOf((*DataSets)[1]), FieldsOf(kExample));
  EXPECT_EQ(Get().substr(0, kExampleLine.size()), kExampleLine);
}

// "/ddd.../" of the given length. (Built in place: GCC 12 at -O3 takes "/" + string + "/" for an
// overlapping copy and warns.)
std::string DirectoryPathOfLength(std::size_t length) {
  std::string path(length, 'd');
  path.front() = '/';
  path.back() = '/';
  return path;
}

TEST_F(StationFile, ProgramDirKeepsLongHostPaths) {
  const std::string longDir = DirectoryPathOfLength(3002);
  EXPECT_TRUE(lunecho::SetProgramDir(longDir));
  EXPECT_EQ(lunecho::ProgramDir(), longDir);
  EXPECT_FALSE(lunecho::SetProgramDir(DirectoryPathOfLength(5002)));
  EXPECT_EQ(lunecho::ProgramDir(), "");
}

TEST_F(StationFile, FirstStartShowsTheExampleAndTheFirstSaveMakesTheDataDirectory) {
  Put(kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine, "example.dat");
  const std::string dataDir = dir_ + "/home/.local/share/lunecho/";
  ASSERT_TRUE(lunecho::SetStationPlace(dataDir, PathOf("example.dat")));
  EXPECT_EQ(lunecho::StationLoadPath(), PathOf("example.dat"));
  EXPECT_EQ(lunecho::StationFilePath(), dataDir + "Station.Dat");
  lunecho::LoadStationFile();
  EXPECT_EQ(FieldsOf((*DataSets)[1]), FieldsOf(kExample));
  EXPECT_FALSE(fs::exists(dir_ + "/home"));  // loading makes nothing

  (*DataSets)[2] = kExample;
  lunecho::SaveStationFile();
  EXPECT_EQ(testsupport::ReadFileBytes(dataDir + "Station.Dat"),
            kExampleLine + kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine);
  EXPECT_EQ(Get("example.dat"), kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine);

  // From now on the user's own file is loaded, not the example.
  pc::ClearDataSegment();
  ASSERT_TRUE(lunecho::SetStationPlace(dataDir, PathOf("example.dat")));
  EXPECT_EQ(lunecho::StationLoadPath(), dataDir + "Station.Dat");
  lunecho::LoadStationFile();
  EXPECT_EQ(FieldsOf((*DataSets)[2]), FieldsOf(kExample));
}

TEST_F(StationFile, ADataDirectoryThatCannotBeMadeIsARunTimeError) {
  Put("not a directory", "blocker");
  ASSERT_TRUE(lunecho::SetStationPlace(PathOf("blocker") + "/lunecho/", ""));
  (*DataSets)[1] = kExample;
  EXPECT_EXIT(lunecho::SaveStationFile(), ::testing::ExitedWithCode(3),
              "Runtime error 3 at 0000:0217");
}

TEST_F(StationFile, ShippedExampleIsFiveValidStationsInTheFileFormat) {
  std::ifstream in(PROJECT_SOURCE_DIR "/data/Station.Dat", std::ios::binary);
  const std::string shipped(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(shipped.empty());
  Put(shipped);
  lunecho::LoadStationFile();
  EXPECT_EQ(FieldsOf((*DataSets)[1]), FieldsOf(kExample));
  for (int number = 1; number <= lunecho::DataSetCount; ++number)
    EXPECT_TRUE(lunecho::IsDataSetValid(number)) << number;
  lunecho::SaveStationFile();
  EXPECT_EQ(Get(), shipped);  // byte for byte what the program writes
}

// A fatal stop: the exit chain reports what was loaded before the faulty data set, then the
// run-time error line follows.
void ReportLoadedFrequencies() {
  std::fprintf(stderr, "loaded %g %g\n", (*DataSets)[1].FrequencyMHz, (*DataSets)[2].FrequencyMHz);
}

TEST_F(StationFile, MalformedNumbersStopWithError106) {
  const std::string ten = "432 23 1000 0.6 23 0.2 0.35 50 40 ";
  const struct {
    const char* name;
    std::string content;
    const char* loaded;
  } cases[] = {
      {"sky temperature with a point", kExampleLine + ten + "15.0\r\n", "144 432"},
      {"sky temperature beyond 16 bits", kExampleLine + ten + "40000\r\n", "144 432"},
      {"Real beyond double", kExampleLine + "1e999 " + ten, "144 0"},
      {"binary garbage", std::string("\x89PNG\r\n\x1a\n\x00\x01\xfe\xff", 12), "0 0"},
      {"letters in the first field", "abc 1 2 3", "0 0"},
      // Values whose saved text would be longer than the 64 characters read back.
      {"power of 1e64 (65 digits)", kExampleLine + "432 23 1e64 0.6 23 0.2 0.35 50 40 200",
       "144 432"},
      {"1e300 in the first data set", "144 21.5 1e300 0.5 21.5 0.3 0.5 50 30 200", "144 0"},
      {"minus sign makes the 65th character",
       kExampleLine + "432 23 -1e63 0.6 23 0.2 0.35 50 40 200", "144 432"},
      {"two decimals: 2e61 takes 65", kExampleLine + "432 23 1000 0.6 23 2e61 0.35 50 40 200",
       "144 432"},
      {"64 nines are 1e64 as a Real",
       kExampleLine + "432 23 " + std::string(64, '9') + " 0.6 23 0.2 0.35 50 40 200", "144 432"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.content);
    const std::string expected =
        std::string("loaded ") + c.loaded + "\nRuntime error 106 at 0000:01A4\\.\n";
    EXPECT_EXIT(
        {
          pc::SetExitHandler(ReportLoadedFrequencies);
          lunecho::LoadStationFile();
        },
        ::testing::ExitedWithCode(106), "^" + expected + "$");
    // Without the stop, the same error and place come back as the result.
    const lunecho::StationFileResult result = lunecho::ReadStationFile();
    EXPECT_EQ(result.Error, 106);
    EXPECT_EQ(result.At, pc::MakeCodeAddress(0x0000, 0x01A4));
    *DataSets = {};
  }
}

// The largest values whose saved text the reader still takes whole: saved and loaded again, each
// comes back as the number it was rounded to.
TEST_F(StationFile, LongestValuesSurviveASaveAndReload) {
  // Fields of 0, 1 and 2 decimals: 64, 62 and 61 integer digits at most, one fewer when negative.
  const std::string line = "144 9.9e61 9.999999999999999e63 -9e60 1e61 9e60 -1e59 " +
                           std::string(63, '9') + " 1e60 -32768";
  Put(line + "\r\n" + line);
  lunecho::LoadStationFile();
  const std::vector<double> loaded = AllFields();
  EXPECT_EQ(loaded[12], 9.999999999999999e63);
  EXPECT_EQ(loaded[15], 9e60);
  lunecho::SaveStationFile();
  for (const std::string& saved : testsupport::Lines(Get()))
    for (std::size_t start = 0, end; start < saved.size(); start = end + 1) {
      end = std::min(saved.find(' ', start), saved.size());
      EXPECT_LE(end - start, pc::kRealTextChars) << saved.substr(start, end - start);
    }
  pc::ClearDataSegment();
  ASSERT_TRUE(lunecho::SetProgramDir(dir_ + "/"));
  lunecho::LoadStationFile();
  EXPECT_EQ(AllFields(), loaded);
}

// Keeping the data sets when the program must end unasked: a new file beside the station file each
// time, in its format, the station file itself untouched; a name already taken (a link there
// too) is passed over, never written through.
TEST_F(StationFile, KeptDataGoesToANewSaveFileBesideTheStationFile) {
  Put(kExampleLine, "STATION.DAT");
  ASSERT_EQ(::symlink("elsewhere", PathOf("STATION.DAT.save.1").c_str()), 0);
  (*DataSets)[3] = kExample;
  const std::string kept = kEmptyLine + kEmptyLine + kExampleLine + kEmptyLine + kEmptyLine;
  const std::string expectedNames[] = {"STATION.DAT.save", "STATION.DAT.save.2",
                                       "STATION.DAT.save.3"};
  for (const std::string& name : expectedNames) {
    std::string path;
    std::string why;
    EXPECT_EQ(lunecho::KeepStationData(path, why), 0);
    EXPECT_EQ(path, PathOf(name));
    EXPECT_EQ(Get(name), kept);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_EQ(Get("STATION.DAT"), kExampleLine);
  EXPECT_FALSE(fs::exists(PathOf("elsewhere")));
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"STATION.DAT", "STATION.DAT.save", "STATION.DAT.save.1",
                                      "STATION.DAT.save.2", "STATION.DAT.save.3"}));
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  const std::string refused = testsupport::RunUnprivileged([] {
    std::string path;
    std::string why;
    const int error = lunecho::KeepStationData(path, why);
    return std::to_string(error) + " " + path;
  });
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(refused, "5 " + PathOf("STATION.DAT.save.4"));
}

// Two runs on one station file: the one that saves second finds the file changed since its load
// (another inode, size, time or bytes) and does not save over the other's data sets; its own go
// to Station.Dat.save, and standard error says so. Unchanged, the save goes ahead.
TEST_F(StationFile, AChangeByAnotherProgramSinceTheLoadIsNotSavedOver) {
  const std::string old = kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine;
  const std::string other = kEmptyLine + kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine;
  const std::string mine = kExampleLine + kEmptyLine + kExampleLine + kEmptyLine + kEmptyLine;
  const struct {
    const char* name;
    void (*change)(const std::string& path, const std::string& other);
    const char* left;  // "" for the other's bytes
    const char* found = "changed";
  } cases[] = {
      {"unchanged", [](const std::string&, const std::string&) {}, nullptr},
      {"another run saved (a new file by rename)",
       [](const std::string& path, const std::string& bytes) {
         testsupport::WriteFileBytes(path + ".new", bytes);
         ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
       },
       ""},
      {"rewritten in place, same size, its time put back",
       [](const std::string& path, const std::string& bytes) {
         struct stat st {};
         ASSERT_EQ(::stat(path.c_str(), &st), 0);
         testsupport::WriteFileBytes(path, bytes);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       ""},
      {"removed", [](const std::string& path, const std::string&) { fs::remove(path); }, "-",
       "removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(LoadAfresh(old));
    (*DataSets)[3] = kExample;
    c.change(PathOf("Station.Dat"), other);
    if (c.left == nullptr) {
      lunecho::SaveStationFile();
      EXPECT_EQ(Get(), mine);
      EXPECT_EQ(Names(), std::vector<std::string>{"Station.Dat"});
      continue;
    }
    EXPECT_EXIT(lunecho::SaveStationFile(), ::testing::ExitedWithCode(5),
                "^lunecho: cannot save " + PathOf("Station.Dat") + ": another program " + c.found +
                    " it since lunecho loaded it; the data sets are "
                    "kept in " +
                    PathOf("Station.Dat") + "\\.save\nRuntime error 5 at 0000:0217\\.\n$");
    EXPECT_EQ(Get("Station.Dat.save"), mine);
    if (std::string(c.left).empty()) {
      EXPECT_EQ(Get(), other);
    } else {
      EXPECT_FALSE(fs::exists(PathOf("Station.Dat")));
    }
  }
}

// A file of kept data sets is all there is of them: when its flush to the disk fails it is kept
// all the same, and the message says so.
TEST_F(StationFile, KeptDataSetsWhoseFlushFailsAreKeptAndSaidSo) {
  Put(kEmptyLine);
  lunecho::LoadStationFile();
  (*DataSets)[1] = kExample;
  Put(kExampleLine);  // another program's change: this run's data sets are kept
  EXPECT_EXIT(
      {
        testsupport::PosixMock mock(dir_);
        mock.Fail(testsupport::PosixCall::kSync, EIO);
        lunecho::SaveStationFile();
      },
      ::testing::ExitedWithCode(5),
      "^lunecho: cannot save " + PathOf("Station.Dat") +
          ": another program changed it since lunecho loaded it; the data sets are kept in " +
          PathOf("Station.Dat") +
          "\\.save \\(it could not be flushed to the disk: Input/output error\\)\n"
          "Runtime error 5 at 0000:0217\\.\n$");
  EXPECT_EQ(Get("Station.Dat.save"),
            kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine);
}

// No station file at the start, and another program makes one before the save: that file stays
// too, said as what was found.
TEST_F(StationFile, AStationFileMadeSinceTheStartIsNotSavedOver) {
  lunecho::LoadStationFile();
  (*DataSets)[1] = kExample;
  Put(kEmptyLine);
  EXPECT_EXIT(lunecho::SaveStationFile(), ::testing::ExitedWithCode(5),
              "^lunecho: cannot save " + PathOf("Station.Dat") +
                  ": another program made it since lunecho looked for it; the data sets are kept "
                  "in " +
                  PathOf("Station.Dat") + "\\.save\nRuntime error 5 at 0000:0217\\.\n$");
  EXPECT_EQ(Get(), kEmptyLine);
}

// The station directory removed since the load: said so (not taken for another program's change
// of the file), with the run-time error of a missing path; the data sets are kept in a directory
// of that name made again, and the names in the message are shown escaped.
TEST_F(StationFile, AStationDirectoryRemovedSinceTheLoadIsSaidSo) {
  const std::string dir = PathOf("eme\x1b[2J");
  ASSERT_TRUE(fs::create_directory(dir));
  testsupport::WriteFileBytes(dir + "/Station.Dat", kExampleLine);
  ASSERT_TRUE(lunecho::SetStationPlace(dir + "/", ""));
  lunecho::LoadStationFile();
  (*DataSets)[2] = kExample;
  fs::remove_all(dir);
  const std::string shown = PathOf("eme\\\\e\\[2J");
  EXPECT_EXIT(lunecho::SaveStationFile(), ::testing::ExitedWithCode(3),
              "^lunecho: cannot save " + shown + "/Station\\.Dat: its directory " + shown +
                  " was removed since lunecho loaded it; the data sets are kept in " + shown +
                  "/Station\\.Dat\\.save\nRuntime error 3 at 0000:0217\\.\n$");
  EXPECT_EQ(testsupport::ReadFileBytes(dir + "/Station.Dat.save"),
            kExampleLine + kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine);
}

// Two runs saving at the same moment: the comparison with the loaded file and the replacement
// are one step, so one of them wins and the other keeps its data sets in Station.Dat.save and
// says that another program changed the file; never do both succeed with one update lost. Two
// processes released together by a shared pipe, many times.
TEST_F(StationFile, TwoSavesAtTheSameMomentLoseNoUpdate) {
  constexpr int kRaces = 200;
  const std::string old = kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine;
  const std::string mine[2] = {kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine,
                               kEmptyLine + kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine};
  int lost = 0;
  int bothFailed = 0;
  for (int race = 0; race < kRaces; ++race) {
    ASSERT_NO_FATAL_FAILURE(LoadAfresh(old));
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t pids[2];
    int errs[2];
    for (int i = 0; i < 2; ++i) {
      int err[2];
      ASSERT_EQ(::pipe(err), 0);
      pids[i] = ::fork();
      ASSERT_GE(pids[i], 0);
      if (pids[i] == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::close(go[1]);
        (*DataSets)[i + 1] = kExample;
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 0)
          ::_exit(99);
        lunecho::SaveStationFile();
        ::_exit(0);
      }
      ::close(err[1]);
      errs[i] = err[0];
    }
    ::close(go[0]);
    // Both loaded and waiting on the pipe; closing it releases them at once.
    for (int got = 0; got < 2; ++got) {
      char byte = 0;
      ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    }
    ::close(go[1]);
    int status[2];
    std::string err[2];
    for (int i = 0; i < 2; ++i) {
      char buffer[4096];
      for (ssize_t n; (n = ::read(errs[i], buffer, sizeof buffer)) > 0;)
        err[i].append(buffer, static_cast<std::size_t>(n));
      ::close(errs[i]);
      ASSERT_EQ(::waitpid(pids[i], &status[i], 0), pids[i]);
      ASSERT_TRUE(WIFEXITED(status[i]));
      status[i] = WEXITSTATUS(status[i]);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    if (status[0] == 0 && status[1] == 0) {
      ++lost;
      continue;
    }
    if (status[0] != 0 && status[1] != 0) {
      ++bothFailed;
      continue;
    }
    const int winner = status[0] == 0 ? 0 : 1;
    const int loser = 1 - winner;
    SCOPED_TRACE("race " + std::to_string(race));
    EXPECT_EQ(status[loser], 5);
    EXPECT_EQ(Get(), mine[winner]);
    EXPECT_EQ(Get("Station.Dat.save"), mine[loser]);
    EXPECT_EQ(err[winner], "");
    EXPECT_EQ(err[loser], "lunecho: cannot save " + PathOf("Station.Dat") +
                              ": another program changed it since lunecho loaded it; the data "
                              "sets are kept in " +
                              PathOf("Station.Dat") + ".save\nRuntime error 5 at 0000:0217.\n");
  }
  EXPECT_EQ(lost, 0) << "of " << kRaces << " races";
  EXPECT_EQ(bothFailed, 0) << "of " << kRaces << " races";
}

// A save that went otherwise than asked is told of as the program ends: another user's file that
// the user may write, in a directory open to all, cannot be replaced by a file of the user's own
// without losing its owner, so it is written in place, and the notice says why.
TEST_F(StationFile, ASaveWrittenInPlaceInsteadIsToldOf) {
  RequireRootOrSkip("needs root to give the station file to another user");
  Put(kEmptyLine);
  ASSERT_EQ(::chmod(PathOf("Station.Dat").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  (*DataSets)[1] = kExample;
  const std::string notice = testsupport::RunUnprivileged([] {
    lunecho::SaveStationFile();
    return lunecho::SaveNoticeLine();
  });
  EXPECT_EQ(notice, "lunecho: " + PathOf("Station.Dat") +
                        " was written in place: the new file cannot take its owner: Operation "
                        "not permitted");
  EXPECT_EQ(Get(), kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine);
  EXPECT_EQ(lunecho::SaveNoticeLine(), "");
}

// Kept data sets that the station file already holds are not written again; a file of kept data
// sets newer than the station file is told of as the program ends, with the command that puts it
// in place, unless this run saved since.
TEST_F(StationFile, KeptDataIsWrittenOnlyWhenItDiffersAndToldOfWhileNewer) {
  Put(kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine);
  lunecho::LoadStationFile();
  std::string path;
  std::string why;
  EXPECT_EQ(lunecho::KeepStationData(path, why), 0);
  EXPECT_EQ(path, "");
  EXPECT_EQ(Names(), std::vector<std::string>{"Station.Dat"});
  EXPECT_EQ(lunecho::NewerKeptDataNotice(), "");

  (*DataSets)[2] = kExample;
  ASSERT_EQ(lunecho::KeepStationData(path, why), 0);
  EXPECT_EQ(path, PathOf("Station.Dat.save"));
  // Older kept files, and the station file, an hour back; the newest kept one is told of.
  Put(kEmptyLine, "Station.Dat.save.1");
  for (const char* name : {"Station.Dat", "Station.Dat.save.1"}) {
    const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, PathOf(name).c_str(), times, 0), 0);
  }
  pc::ClearDataSegment();
  ASSERT_TRUE(lunecho::SetProgramDir(dir_ + "/"));
  lunecho::LoadStationFile();
  EXPECT_EQ(lunecho::NewerKeptDataNotice(),
            "lunecho: " + PathOf("Station.Dat.save") +
                " holds data sets kept by an earlier run, newer than " + PathOf("Station.Dat") +
                "; to use them: mv -- '" + PathOf("Station.Dat.save") + "' '" +
                PathOf("Station.Dat") + "'");
  lunecho::SaveStationFile();
  EXPECT_EQ(lunecho::NewerKeptDataNotice(), "");
}

// A station file that is a directory, a device or read-only: the save stops with access denied
// and the station file stays as it is, after the data sets have been kept beside it and standard
// error has said why and where they are.
TEST_F(StationFile, RefusedSaveStopsWithError5AndKeepsTheDataSets) {
  (*DataSets)[1] = kExample;
  const std::string kept = kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine + kEmptyLine;
  const struct {
    const char* name;
    const char* fileName;  // as it is in the directory
    void (*plant)(const std::string& path);
    const char* reason;
  } cases[] = {
      {"a directory", "Station.Dat",
       [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); },
       "not a regular file \\(a directory\\)"},
      {"a link to the null device", "Station.Dat",
       [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); },
       "not a regular file \\(a character device\\)"},
      {"read-only", "STATION.DAT",
       [](const std::string& path) {
         testsupport::WriteFileBytes(path, kEmptyLine);
         ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
       },
       "the file is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : Names())
      fs::remove_all(PathOf(name));
    c.plant(PathOf(c.fileName));
    const std::string station = PathOf(c.fileName);
    EXPECT_EXIT(lunecho::SaveStationFile(), ::testing::ExitedWithCode(5),
                "^lunecho: cannot save " + station + ": " + c.reason +
                    "; the data sets are kept in " + station +
                    "\\.save\n"
                    "Runtime error 5 at 0000:0217\\.\n$");
    EXPECT_EQ(Names(), (std::vector<std::string>{c.fileName, std::string(c.fileName) + ".save"}));
    EXPECT_EQ(Get(std::string(c.fileName) + ".save"), kept);
  }
  EXPECT_EQ(Get("STATION.DAT"), kEmptyLine);
}

TEST_F(StationFile, FailedSaveKeepsTheOldFile) {
  const std::string old = kExampleLine + kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine;
  Put(old);
  (*DataSets)[1] = kExample;
  // A file size limit fails the writes the way a full disk does, and works for root too. One
  // byte short of the five lines; the report on standard error is shorter.
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small{};
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 5 * kExampleLine.size() - 1;
        ::setrlimit(RLIMIT_FSIZE, &small);
        lunecho::SaveStationFile();
      },
      ::testing::ExitedWithCode(101),
      "^lunecho: cannot save " + PathOf("Station.Dat") +
          ": File too large; the data sets are lost: cannot write " + PathOf("Station.Dat") +
          "\\.save: File too large\nRuntime error 101 at 0000:037B\\.\n$");
  EXPECT_EQ(Get(), old);
  // No half of a kept file either.
  EXPECT_EQ(Names(), std::vector<std::string>{"Station.Dat"});
}

// A directory the user may not write (555): a station file there that the user may write is saved
// in place and keeps its mode; one the user may not write, or a new one, stops the save with access
// denied. Root writes into every directory, so the child gives root up first; the modes deny the
// owner too, so that the cases hold for an ordinary user, who owns what the test makes.
TEST_F(StationFile, SaveIntoReadOnlyDirectoryNeedsAWritableFile) {
  const std::string saved = kExampleLine + kExampleLine + kEmptyLine + kEmptyLine + kEmptyLine;
  const struct {
    const char* name;
    bool exists;
    mode_t mode;
    int exitCode;
  } cases[] = {
      {"file open to all", true, 0666, 0},
      {"file nobody may write", true, 0444, 5},
      {"no file yet", false, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    fs::remove(PathOf("Station.Dat"));
    if (c.exists) {
      Put(kExampleLine);
      ASSERT_EQ(::chmod(PathOf("Station.Dat").c_str(), c.mode), 0);
    }
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    (*DataSets)[1] = kExample;
    (*DataSets)[2] = kExample;
    EXPECT_EXIT(
        {
          if (!testsupport::DropToUnprivilegedUser())
            std::_Exit(1);
          lunecho::SaveStationFile();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(c.exitCode),
        c.exitCode == 0
            ? "^$"
            : "^lunecho: cannot save [^\n]*; the data sets are lost: cannot write " +
                  PathOf("Station.Dat") + "\\.save: [^\n]*\nRuntime error 5 at 0000:0217\\.\n$");
    if (!c.exists) {
      EXPECT_EQ(Names(), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(Get(), c.exitCode == 0 ? saved : kExampleLine);
    EXPECT_EQ(fs::status(PathOf("Station.Dat")).permissions(), static_cast<fs::perms>(c.mode));
    EXPECT_EQ(Names(), std::vector<std::string>{"Station.Dat"});
  }
}

TEST(DataSetValidity, NeedsTheSixRealsAndTheSkyTemperature) {
  pc::ClearDataSegment();
  const struct {
    const char* name;
    void (*change)(DataSet&);
    bool valid;
  } cases[] = {
      {"complete", [](DataSet&) {}, true},
      {"zero losses and array temperature",
       [](DataSet& s) { s.TxLineLossDb = s.RxLineLossDb = s.RxArrayTempK = 0; }, true},
      {"negative values pass", [](DataSet& s) { s.TxPowerW = s.FrequencyMHz = -1; }, true},
      {"no frequency", [](DataSet& s) { s.FrequencyMHz = 0; }, false},
      {"no tx gain", [](DataSet& s) { s.TxAntennaGainDbi = 0; }, false},
      {"no power", [](DataSet& s) { s.TxPowerW = 0; }, false},
      {"no rx gain", [](DataSet& s) { s.RxAntennaGainDbi = 0; }, false},
      {"no noise figure", [](DataSet& s) { s.RxNoiseFigureDb = 0; }, false},
      {"no bandwidth", [](DataSet& s) { s.RxBandwidthHz = 0; }, false},
      {"no sky temperature", [](DataSet& s) { s.SkyTempK = 0; }, false},
  };
  for (const auto& c : cases) {
    DataSet set = kExample;
    c.change(set);
    (*DataSets)[4] = set;
    EXPECT_EQ(lunecho::IsDataSetValid(4), c.valid) << c.name;
  }
  EXPECT_FALSE(lunecho::IsDataSetValid(0));
  EXPECT_FALSE(lunecho::IsDataSetValid(6));
}

}  // namespace
