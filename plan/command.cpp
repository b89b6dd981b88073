#include "plan/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "calc/station.h"
#include "plan/chart.h"
#include "plan/echo.h"
#include "plan/place.h"
#include "plan/report.h"
#include "plan/utctime.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/files/textfile.h"
#include "platform/machine/paths.h"
#include "platform/machine/showntext.h"

namespace lunecho::plan {
namespace {

constexpr const char* kLocationFileName = "VHFQTH.DAT";
constexpr int kDefaultDays = 30;
constexpr int kMaxDays = 3660;
// A horizon below the station (a mountain top, the sea) or above it (trees, houses, an array that
// does not tilt far).
constexpr double kLowestHorizonDeg = -5;
constexpr double kHighestHorizonDeg = 80;
constexpr int kDefaultStepMinutes = 10;
constexpr int kMaxStepMinutes = 1440;

struct Fault {
  std::string line;
};

struct Options {
  std::optional<std::string> at;
  std::optional<std::string> from;
  std::optional<std::string> days;
  std::optional<std::string> dx;
  std::optional<std::string> need;
  std::optional<std::string> sky;
  std::optional<std::string> svg;
  std::optional<std::string> step;
  std::optional<std::string> minElevation;
  bool json = false;
  bool csv = false;
  // Each option as given, without its dashes ("min_el" for --min-el), and its value ("" for a
  // switch), for the JSON's `options`.
  std::vector<std::pair<std::string, std::string>> given;
};

}  // namespace

OptionWord SplitOptionWord(const std::string& word) {
  const std::size_t equals = word.find('=');
  if (word.rfind("--", 0) != 0 || equals == std::string::npos)
    return {word, std::nullopt};
  return {word.substr(0, equals), word.substr(equals + 1)};
}

bool TakeOptionValue(const std::vector<std::string>& args, std::size_t& at,
                     std::optional<std::string>& value) {
  if (value)
    return true;
  if (at + 1 >= args.size())
    return false;
  value = args[++at];
  return true;
}

namespace {

// "--name value" or "--name=value".
std::optional<Fault> ParseOptions(const std::vector<std::string>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto [name, value] = SplitOptionWord(args[i]);
    if (name == "--plan" || name == "--json" || name == "--csv") {
      if (value)
        return Fault{"lunecho: " + name + " takes no value"};
      options.json = options.json || name == "--json";
      options.csv = options.csv || name == "--csv";
      if (name != "--plan")
        options.given.emplace_back(name.substr(2), "");
      continue;
    }
    std::optional<std::string>* slot = name == "--at"       ? &options.at
                                       : name == "--from"   ? &options.from
                                       : name == "--days"   ? &options.days
                                       : name == "--dx"     ? &options.dx
                                       : name == "--need"   ? &options.need
                                       : name == "--sky"    ? &options.sky
                                       : name == "--svg"    ? &options.svg
                                       : name == "--step"   ? &options.step
                                       : name == "--min-el" ? &options.minElevation
                                                            : nullptr;
    if (slot == nullptr)
      return Fault{"lunecho: --plan does not take \"" + pc::ShownText(args[i], 80) +
                   "\" (see lunecho --help)"};
    if (!TakeOptionValue(args, i, value))
      return Fault{"lunecho: " + name + " needs a value (see lunecho --help)"};
    *slot = *value;
    std::string key = name.substr(2);
    for (char& c : key)
      c = c == '-' ? '_' : c;
    options.given.emplace_back(key, *value);
  }
  return std::nullopt;
}

// Tries the text as a locator first and as coordinates only when that fails. Either way both
// position and locator are filled; the source is left for the caller to set.
std::optional<PlanSite> SiteOfArgument(const std::string& text) {
  PlanSite site;
  if (const std::optional<GroundPosition> position = PositionOfLocator(text)) {
    site.position = *position;
    site.locator = text;
    // toupper is defined only for EOF and the values of an unsigned char, so a negative char must
    // be cast first.
    for (char& c : site.locator)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else if (const std::optional<GroundPosition> coordinates = PositionOfCoordinates(text)) {
    site.position = *coordinates;
    site.locator = LocatorOf(coordinates->latitudeDeg, coordinates->longitudeDeg);
  } else {
    return std::nullopt;
  }
  return site;
}

// The file's first line (fixloc writes one, without a line end). Returns false with why ("" for a
// file that is not there) when it cannot be read.
bool ReadFirstLine(const std::string& path, std::string& line, std::string& why) {
  // Not blocking: a pipe of that name must not hold the plan up.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = errno == ENOENT ? "" : std::strerror(errno);
    return false;
  }
  struct stat info {};
  // Opening a directory for reading succeeds, so the kind of file is checked here, on the open
  // descriptor, which is sure to be the file then read.
  why = fstat(fd, &info) != 0    ? std::strerror(errno)
        : S_ISDIR(info.st_mode)  ? std::strerror(EISDIR)
        : !S_ISREG(info.st_mode) ? "not a regular file"
                                 : "";
  // A location line is some 43 characters; what follows a longer first line is not read.
  char buffer[512];
  ssize_t n = 0;
  // A failed read leaves n at -1, but why is then set and the function returns before n is used as
  // a length. The error text is taken before close, which may change errno.
  if (why.empty() && (n = read(fd, buffer, sizeof buffer)) < 0)
    why = std::strerror(errno);
  close(fd);
  if (!why.empty())
    return false;
  line.assign(buffer, static_cast<std::size_t>(n));
  // Without a line end find gives npos and the whole text is kept. An empty file counts as read
  // and gives an empty line.
  line = line.substr(0, line.find('\n'));
  return true;
}

// Why the station file did not load, in words: the calculator itself stops with the run-time
// error's number alone.
std::string LoadFault(const std::string& path, const StationFileResult& loaded) {
  if (!loaded.Reason.empty())
    return "lunecho: " + loaded.Reason;
  if (loaded.Error == pc::kIoInvalidNumericFormat)
    return "lunecho: cannot read " + path +
           ": a data set there is not ten numbers the calculator takes (I/O error 106)";
  return "lunecho: cannot read " + path + ": I/O error " + std::to_string(loaded.Error);
}

// VHFQTH.DAT in the current directory, else beside the station file. A locator that names another
// cell than the coordinates is noted in `note`, and the coordinates are taken: they are what the
// receiver gave, the locator only what was made of them (or changed by hand since).
std::optional<Fault> SiteOfLocationFile(PlanSite& site, std::string& note) {
  std::vector<std::string> dirs = {""};
  if (const std::string stationDir = StationDir(); !stationDir.empty())
    dirs.push_back(stationDir);
  for (const std::string& dir : dirs) {
    const std::string path = dir + pc::MatchFileNameCase(dir, kLocationFileName);
    std::string line, why;
    if (!ReadFirstLine(path, line, why)) {
      if (why.empty())
        continue;
      return Fault{"lunecho: cannot read " + pc::ShownText(path, 400) + ": " + why};
    }
    std::string reason;
    const std::optional<LocationLine> location = ParseLocationLine(line, &reason);
    if (!location)
      return Fault{"lunecho: " + pc::ShownText(path, 400) +
                   " does not hold a position as fixloc /W writes it" +
                   (reason.empty() ? "" : ": " + reason)};
    site.position = location->position;
    site.locator = LocatorOf(site.position.latitudeDeg, site.position.longitudeDeg);
    site.source = path;
    if (!LocatorMatches(location->locator, site.position))
      note = "lunecho: " + path + " gives the locator " + location->locator +
             " but coordinates in " + site.locator + "; the plan takes the coordinates\n";
    return std::nullopt;
  }
  std::string where = "the current directory";
  if (dirs.size() > 1)
    where += " nor in " + dirs[1];
  return Fault{"lunecho: no station position: VHFQTH.DAT is neither in " + where +
               "; write it with fixloc /W or give --at LOCATOR or --at LAT,LON[,ELEV_M]"};
}

std::string FaultOfPlace(const char* option, const std::string& text) {
  return std::string("lunecho: ") + option + " \"" + pc::ShownText(text, 80) +
         "\" is neither a locator of 4 to 10 characters (JO62QM) nor LAT,LON[,ELEV_M] in "
         "degrees (52.52,13.40,34)";
}

}  // namespace

// The whole text must be the number: for "30d" from_chars stops at the d, before the end, and the
// text is refused. from_chars also takes "inf" and "nan", hence the test for a finite value.
std::optional<double> NumberOf(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Writes all of text; 0, or the errno of the write that failed (one that wrote nothing: ENOSPC).
int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n < 0 ? errno : ENOSPC;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::optional<std::string> FindStationSite(const std::optional<std::string>& at, PlanSite& site,
                                           std::string& note) {
  if (at) {
    const std::optional<PlanSite> given = SiteOfArgument(*at);
    if (!given)
      return FaultOfPlace("--at", *at);
    site = *given;
    site.source = "--at";
    return std::nullopt;
  }
  if (const std::optional<Fault> f = SiteOfLocationFile(site, note))
    return f->line;
  return std::nullopt;
}

std::optional<std::string> LoadPlanDataSets(std::vector<EchoSet>& sets) {
  const std::string stationFile = StationLoadPath();
  const std::string shown = pc::ShownPath(stationFile);
  // The calculator loads a file that is missing or cannot be opened as five empty data sets; say
  // what is really the matter.
  StationFileRefusal refusal;
  const StationFileResult loaded = ReadStationFile(&refusal);
  switch (refusal.Kind) {
    case pc::OpenRefusal::kNone:
      break;
    case pc::OpenRefusal::kMissing:
      return "lunecho: no station file " + shown + " (set up a data set in the calculator first)";
    case pc::OpenRefusal::kDirectory:
      return "lunecho: cannot read " + shown + ": " + std::strerror(EISDIR);
    case pc::OpenRefusal::kNotRegular:
      return "lunecho: cannot read " + shown + ": not a regular file";
    case pc::OpenRefusal::kRefused:
      return "lunecho: cannot read " + shown + ": " + refusal.Reason;
  }
  if (loaded.Error != 0)
    return LoadFault(shown, loaded);
  sets = UsableDataSets();
  if (sets.empty())
    return "lunecho: no valid data set in " + shown + " (set one up in the calculator first)";
  return std::nullopt;
}

bool IsPlanRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plan") == 0)
      return true;
  }
  return false;
}

PlanRun RunPlan(const std::vector<std::string>& args, double nowUtc) {
  auto fault = [](const std::string& line) { return PlanRun{2, "", line + "\n", {}}; };
  Options options;
  if (const std::optional<Fault> f = ParseOptions(args, options))
    return fault(f->line);

  double from = nowUtc;
  if (options.from) {
    const std::optional<double> parsed = ParseUtc(*options.from);
    if (!parsed)
      return fault("lunecho: --from \"" + pc::ShownText(*options.from, 80) +
                   "\" is not a UTC date and time such as 2027-01-14T20:00Z (years " +
                   std::to_string(FirstYear) + " to " + std::to_string(LastYear) + ")");
    from = *parsed;
  } else if (YearOf(from) < FirstYear || YearOf(from) > LastYear) {
    return fault("lunecho: the clock is outside the years the plan serves; give --from");
  }
  int days = kDefaultDays;
  if (options.days) {
    // Digits alone: "1e3" or "30.0" is a number, but not the whole number the message asks for.
    const std::string& text = *options.days;
    const bool digits =
        !text.empty() && text.size() <= 5 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::optional<double> n = digits ? NumberOf(text) : std::nullopt;
    if (!n || *n < 1 || *n > kMaxDays)
      return fault("lunecho: --days \"" + pc::ShownText(*options.days, 40) +
                   "\" is not a whole number from 1 to " + std::to_string(kMaxDays));
    days = static_cast<int>(*n);
  }
  std::optional<double> needDb;
  if (options.need) {
    needDb = NumberOf(*options.need);
    if (!needDb || std::fabs(*needDb) > 100)
      return fault("lunecho: --need \"" + pc::ShownText(*options.need, 40) +
                   "\" is not an echo S/N in dB from -100 to 100");
  }

  double horizonDeg = 0;
  if (options.minElevation) {
    const std::optional<double> value = NumberOf(*options.minElevation);
    if (!value || *value < kLowestHorizonDeg || *value > kHighestHorizonDeg)
      return fault("lunecho: --min-el \"" + pc::ShownText(*options.minElevation, 40) +
                   "\" is not an elevation in degrees from -5 to 80");
    horizonDeg = *value;
  }

  PlanSite station;
  std::string note;
  if (const std::optional<std::string> f = FindStationSite(options.at, station, note))
    return fault(*f);
  std::optional<PlanSite> dx;
  if (options.dx) {
    dx = SiteOfArgument(*options.dx);
    if (!dx)
      return fault(FaultOfPlace("--dx", *options.dx));
    dx->source = "--dx";
  }

  std::vector<EchoSet> sets;
  if (const std::optional<std::string> f = LoadPlanDataSets(sets))
    return fault(*f);

  PlanExtras extras;
  extras.options = options.given;
  extras.horizonDeg = horizonDeg;
  if (options.csv && options.json)
    return fault("lunecho: --csv and --json are two ways to print the plan: give one");
  if (options.step) {
    const std::string& text = *options.step;
    const bool digits =
        !text.empty() && text.size() <= 4 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int minutes = digits ? std::stoi(text) : 0;
    if (minutes < 1 || minutes > kMaxStepMinutes)
      return fault("lunecho: --step \"" + pc::ShownText(text) +
                   "\" is not a whole number of minutes from 1 to " +
                   std::to_string(kMaxStepMinutes));
    extras.stepMinutes = minutes;
  } else if (options.csv) {
    extras.stepMinutes = kDefaultStepMinutes;
  }
  std::string skyWhy;
  std::optional<SkyMap> sky =
      options.sky ? SkyMap::Open(*options.sky, skyWhy) : std::optional<SkyMap>();
  if (options.sky && !sky)
    return fault("lunecho: --sky " + pc::ShownText(*options.sky, 200) + ": " + skyWhy +
                 " (a 408 MHz all-sky map in HEALPix FITS is wanted)");
  // Shared with the stream that writes the --step series after RunPlan has returned.
  const auto kept =
      std::make_shared<std::pair<std::optional<SkyMap>, Plan>>(std::move(sky), Plan());
  if (kept->first)
    extras.sky = &*kept->first;
  Plan& plan = kept->second;
  plan = MakePlan(station, dx, from, days, needDb, sets, extras);
  if (options.svg) {
    pc::TextFile file;
    int error = file.RewriteReplacing(*options.svg);
    if (error == 0) {
      file.Write(PlanSvg(plan));
      error = file.Close();
    }
    if (error != 0)
      return fault("lunecho: --svg " + pc::ShownText(*options.svg, 200) +
                   ": the chart cannot be written (" +
                   (file.Reason().empty() ? "I/O error " + std::to_string(error)
                                          : pc::ShownText(file.Reason(), 200)) +
                   ")");
  }
  PlanRun run{0, {}, note, {}};
  if (options.csv) {
    const bool ownAzimuth = AzimuthDefined(station.position);
    const bool dxAzimuth = dx && AzimuthDefined(dx->position);
    run.stream = [kept, ownAzimuth, dxAzimuth](const TextSink& sink) {
      return WriteSeriesCsv(*kept->second.series, ownAzimuth, dxAzimuth, sink);
    };
  } else if (options.json && plan.series) {
    run.stream = [kept](const TextSink& sink) { return WritePlanJson(kept->second, sink); };
  } else {
    run.out = options.json ? PlanJson(plan) : PlanText(plan);
  }
  return run;
}

int RunPlanCommand(int argc, char** argv, const std::string& programPath,
                   const StationPlace& stations) {
  // A reader that closes the pipe early is a write that fails (EPIPE), said on stderr.
  signal(SIGPIPE, SIG_IGN);
  SetProgramDir(std::string(pc::DirectoryOf(programPath)));
  SetStationPlace(stations.dir, stations.example);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const PlanRun run =
      RunPlan(args, static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9);
  WriteAll(STDERR_FILENO, run.err);
  int error = WriteAll(STDOUT_FILENO, run.out);
  if (error == 0 && run.stream)
    error = run.stream([](std::string_view text) { return WriteAll(STDOUT_FILENO, text); });
  if (error != 0) {
    WriteAll(STDERR_FILENO, std::string("lunecho: the plan was not written to standard output: ") +
                                std::strerror(error) + "\n");
    return 2;
  }
  return run.exitCode;
}

}  // namespace lunecho::plan
