// The real fixloc in a real terminal (tmux, 80 x 30): a command-line tool that writes into the
// terminal's last 25 rows and leaves its output there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  const int s = pclose(pipe);
  if (status != nullptr)
    *status = s;
  return out;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class FixlocInTmux : public ::testing::Test {
 protected:
  static constexpr int kRows = 30;  // the model's 25 rows are the terminal's last 25

  void SetUp() override {
    int status = 0;
    Shell("command -v tmux", &status);
    if (status != 0)
      GTEST_SKIP() << "tmux is not installed";
    if (!fs::exists(PROJECT_BINARY_DIR "/fixloc"))
      GTEST_SKIP() << "build fixloc first";
    char pattern[] = "/tmp/fixloc-tmux-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    socket_ = "fixloc-e2e-" + std::to_string(getpid());
    std::ofstream(dir_ / "tmux.conf") << "set -g default-terminal tmux-256color\n"
                                         "set -sg escape-time 0\n"
                                         "set -g remain-on-exit on\n"
                                         "set -g status off\n";
  }
  void TearDown() override {
    if (!socket_.empty())
      Tmux("kill-server");
    if (!dir_.empty())
      fs::remove_all(dir_);
  }
  std::string Tmux(const std::string& args) const {
    return Shell("tmux -L " + socket_ + " -f " + Quote((dir_ / "tmux.conf").string()) + " " + args);
  }
  void Start(const std::string& command) {
    const std::string out =
        Tmux("new-session -d -s fix -x 80 -y " + std::to_string(kRows) + " -c " +
             Quote(dir_.string()) + " " + Quote(command + "; echo $? > exit.status"));
    ASSERT_EQ(out, "");
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    std::istringstream in(Tmux("capture-pane -p -t fix"));
    for (std::string line; std::getline(in, line);)
      rows.push_back(line);
    rows.resize(kRows);
    return rows;
  }
  // Row r (1-25) of the program's screen.
  std::string ModelRow(int r) const { return Rows()[static_cast<std::size_t>(kRows - 25 + r - 1)]; }
  ::testing::AssertionResult WaitFor(const std::string& text) const {
    std::string screen;
    for (int attempt = 0; attempt < 500; ++attempt) {
      screen = Tmux("capture-pane -p -t fix");
      if (screen.find(text) != std::string::npos)
        return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure() << "not on the screen:\n" << screen;
  }
  int ExitStatusSoFar() const {
    std::ifstream in(dir_ / "exit.status");
    int status = -1;
    return in >> status ? status : -1;
  }
  int WaitForExit() const {
    for (int attempt = 0; attempt < 750; ++attempt) {
      std::ifstream in(dir_ / "exit.status");
      int status = -1;
      if (in >> status)
        return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  fs::path dir_;
  std::string socket_;
};

TEST_F(FixlocInTmux, HelpScreenWaitsForAKeyAndStays) {
  Start(PROJECT_BINARY_DIR "/fixloc");
  ASSERT_TRUE(WaitFor("Press any key to exit."));
  EXPECT_EQ(ModelRow(3),
            std::string(9, ' ') + "FIXLOC : A Utility Program to Retreive Current Lat/Lon from");
  EXPECT_EQ(ModelRow(4), std::string(29, ' ') + "Magellan GPS Receivers");
  EXPECT_EQ(ModelRow(24), "    Press any key to exit.");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ExitStatusSoFar(), -1);  // still waiting
  Tmux("send-keys -t fix x");
  EXPECT_EQ(WaitForExit(), 0);
  // Nothing was cleared at the end (tmux's own note about the ended pane may scroll it by a row).
  const std::string screen = Tmux("capture-pane -p -t fix");
  EXPECT_NE(screen.find("Magellan GPS Receivers"), std::string::npos) << screen;
  EXPECT_NE(screen.find("EXAMPLE: FIXLOC /D /W /2"), std::string::npos) << screen;
}

TEST_F(FixlocInTmux, ReportFromTheSimulatedReceiver) {
  Start("FIXLOC_COM1=sim " PROJECT_BINARY_DIR "/fixloc /D");
  ASSERT_TRUE(WaitFor("Elevation   :  275 meters"));
  // Looked at during the closing delay, before the program ends.
  EXPECT_EQ(ModelRow(1), "");
  EXPECT_EQ(ModelRow(2).substr(0, 21), "Data        : $GPGGA,");
  EXPECT_EQ(ModelRow(3), "Latitude    :  38°  55'  25.8\" N");
  EXPECT_EQ(ModelRow(4), "Longitude   :  94°  46'  31.8\" W");
  EXPECT_EQ(ModelRow(5), "Grid square :  EM28OW");
  EXPECT_EQ(ModelRow(6), "Elevation   :  275 meters");
  EXPECT_EQ(ExitStatusSoFar(), -1);
  EXPECT_EQ(WaitForExit(), 0);
}

}  // namespace
