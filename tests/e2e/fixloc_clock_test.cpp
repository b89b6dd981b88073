// The station clock against the receiver's UTC, from outside: gpssim told its clock is ahead or
// behind, and fixloc run at a faked time just before and after midnight (Debian's faketime).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/require.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;

const std::string kFixloc = PROJECT_BINARY_DIR "/fixloc";
const std::string kGpssim = PROJECT_BINARY_DIR "/gpssim";
const std::string kFaketime = "/usr/bin/faketime";

// A key's value in fixloc's one-line object, as written ("" when the key is missing).
std::string Value(const std::string& object, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(object, m, std::regex("\"" + key + "\":(\"[^\"]*\"|[^,}]*)")))
    return {};
  return m[1];
}

// gpssim's clock set ahead and behind: the offset is the one set, less the sentence's time on
// the line (a GGA's 70 characters at 9600 baud, 0.07 s), and /D says so on standard error.
TEST(FixlocClock, AReceiverAheadOrBehindIsSaid) {
  RequireOrSkip(fs::exists(kFixloc) && fs::exists(kGpssim), "build fixloc and gpssim first");
  testsupport::TempDir dir(PROJECT_BINARY_DIR, "fixloc-clock");
  ASSERT_FALSE(dir.path().empty());
  const struct {
    const char* clock;      // gpssim's
    double offset;          // the system clock against it
    const char* direction;  // as standard error says it after /D; nullptr: nothing said
  } cases[] = {
      {"clock=2.4", -2.33, "behind"},
      {"clock=-2.4", 2.47, "ahead of"},
      {"clock=0", 0.07, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    ChildProcess sim({kGpssim, c.clock}, {}, "");
    sim.Read(5000, "\n");
    const std::string device = sim.output.substr(0, sim.output.find('\n'));
    ASSERT_TRUE(device.starts_with("/dev/pts/")) << sim.output;

    ChildProcess json({kFixloc, "--json"}, {"FIXLOC_COM1=" + device}, dir.path().string(), true);
    EXPECT_EQ(json.Finish(30000), 0) << json.errors;
    const std::string offset = Value(json.output, "clock_offset_s");
    ASSERT_FALSE(offset.empty()) << json.output;
    EXPECT_NEAR(std::stod(offset), c.offset, 0.05) << json.output;
    EXPECT_EQ(Value(json.output, "utc_date"), "\"system\"") << json.output;

    // On the real clock: a scaled capture would be over before gpssim's first sentence.
    ChildProcess screen({kFixloc, "/D"}, {"FIXLOC_COM1=" + device}, dir.path().string(), true);
    EXPECT_EQ(screen.Finish(30000), 0);
    EXPECT_NE(screen.output.find("Grid square :  EM28OW\n"), std::string::npos) << screen.output;
    if (c.direction == nullptr) {
      EXPECT_EQ(screen.errors.find("system clock"), std::string::npos) << screen.errors;
    } else {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(
          screen.errors, m,
          std::regex("^fixloc: the system clock is ([0-9.]+) s (ahead of|behind) the receiver's "
                     "UTC; digital modes need it within a second\n")))
          << screen.errors;
      EXPECT_NEAR(std::stod(m[1]), std::fabs(c.offset), 0.15) << screen.errors;
      EXPECT_EQ(m[2], c.direction) << screen.errors;
    }
  }
}

// Midnight between the receiver's second and the system's: a small offset, the sentence dated
// on its own side of midnight. fixloc runs under faketime from a second or two before midnight,
// the simulated receiver inside it sharing its (faked) clock: its first GGA comes 1.5 s after
// power-up.
TEST(FixlocClock, MidnightBetweenTheTwoClocksIsASmallOffset) {
  RequireOrSkip(fs::exists(kFixloc), "build fixloc first");
  RequireOrSkip(fs::exists(kFaketime), "install faketime (packaging/deps, [test])");
  testsupport::TempDir dir(PROJECT_BINARY_DIR, "fixloc-clock");
  ASSERT_FALSE(dir.path().empty());
  const struct {
    const char* what;
    const char* start;  // the faked system time at fixloc's start
    const char* clock;  // the receiver's clock against the system's
    const char* date;   // the GGA's date in utc
    const char* time;   // its time, to the tenth
    double offset;
  } cases[] = {
      // The GGA of 23:59:59.7 read at 00:00:00.6: the day before, 0.5 s (and the line's 0.07).
      {"the system past midnight", "2027-01-05 23:59:59", "clock=-0.5", "2027-01-05", "T23:59:59.7",
       0.57},
      // The GGA of 00:00:00.0 read at 23:59:59.6: the next day, the system 0.8 s behind.
      {"the receiver past midnight", "2027-01-05 23:59:58", "clock=0.8", "2027-01-06",
       "T00:00:00.0", -0.73},
      {"the year's end", "2026-12-31 23:59:59", "clock=-0.5", "2026-12-31", "T23:59:59.7", 0.57},
  };
  // faketime's library is preloaded ahead of the sanitizer build's runtime: let that be.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = "ASAN_OPTIONS=" + std::string(asan == nullptr ? "" : asan) +
                                  (asan == nullptr || *asan == '\0' ? "" : ":") +
                                  "verify_asan_link_order=0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess fixloc({kFaketime, "-f", std::string("@") + c.start, kFixloc, "--json"},
                        {"TZ=UTC", "FAKETIME_DONT_FAKE_MONOTONIC=1", asanOptions,
                         std::string("FIXLOC_COM1=sim:phase=1500,") + c.clock},
                        dir.path().string(), true);
    EXPECT_EQ(fixloc.Finish(30000), 0) << fixloc.errors;
    const std::string utc = Value(fixloc.output, "utc");
    ASSERT_EQ(utc.size(), 25u) << fixloc.output;  // "2027-01-05T23:59:59.74Z" in quotes
    EXPECT_EQ(utc.substr(1, 10), c.date) << fixloc.output;
    EXPECT_EQ(utc.substr(11, 11), c.time) << fixloc.output;
    const std::string offset = Value(fixloc.output, "clock_offset_s");
    ASSERT_FALSE(offset.empty()) << fixloc.output;
    EXPECT_NEAR(std::stod(offset), c.offset, 0.1) << fixloc.output;
    EXPECT_EQ(fixloc.errors.find("system clock"), std::string::npos) << fixloc.errors;
  }
}

}  // namespace
