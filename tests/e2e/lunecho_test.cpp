// The real lunecho in a real terminal: tmux, 80 x 25, on a private server socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct Shell {
  std::string out;
  int status;
};

Shell RunShell(const std::string& command) {
  Shell result{{}, -1};
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.out.append(buffer, n);
  result.status = pclose(pipe);
  return result;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class LunechoInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunShell("command -v tmux").status != 0)
      GTEST_SKIP() << "tmux is not installed";
    // The program is run from here: the build tree allows it where /tmp may not.
    char pattern[] = PROJECT_BINARY_DIR "/lunecho-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    socket_ = "lunecho-e2e-" + std::to_string(getpid());
    fs::copy_file(PROJECT_BINARY_DIR "/lunecho", dir_ / "lunecho");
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

  Shell Tmux(const std::string& args) const {
    return RunShell("tmux -L " + socket_ + " -f " + Quote((dir_ / "tmux.conf").string()) + " " +
                    args);
  }
  void Start(const std::string& before = "") {
    const std::string command = before + "./lunecho; echo $? > exit.status";
    Shell started = Tmux("new-session -d -s calc -x 80 -y 25 -c " + Quote(dir_.string()) + " " +
                         Quote(command));
    ASSERT_EQ(started.status, 0) << started.out;
  }
  std::string Screen() const { return Tmux("capture-pane -p -t calc").out; }
  // Polls the pane until every text is on it (10 s at most).
  ::testing::AssertionResult WaitFor(std::initializer_list<std::string> texts) const {
    std::string screen;
    for (int attempt = 0; attempt < 500; ++attempt) {
      screen = Screen();
      bool all = true;
      for (const std::string& text : texts)
        all = all && screen.find(text) != std::string::npos;
      if (all)
        return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure() << "not on the screen:\n" << screen;
  }
  // Waits for the program to end: its exit status, or -1. The shell around the program writes
  // the status down; tmux's own record of it can be missing when the pane closes first.
  int WaitForExit() const {
    for (int attempt = 0; attempt < 500; ++attempt) {
      std::ifstream in(dir_ / "exit.status");
      int status = -1;
      if (in >> status)
        return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // The process id of the program (a child of the pane's shell), or -1.
  int ProgramPid() const {
    const std::string shell = Tmux("display-message -p -t calc '#{pane_pid}'").out;
    for (int attempt = 0; attempt < 500; ++attempt) {
      std::ifstream in("/proc/" + std::to_string(std::stoi(shell)) + "/task/" +
                       std::to_string(std::stoi(shell)) + "/children");
      int pid = -1;
      if (in >> pid)
        return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void Type(const std::string& text) const { Tmux("send-keys -t calc -l " + Quote(text)); }
  void Key(const std::string& name) const { Tmux("send-keys -t calc " + name); }

  fs::path dir_;
  std::string socket_;
};

TEST_F(LunechoInTmux, ExampleStationTypedSwitchedAndSaved) {
  Start();
  ASSERT_TRUE(WaitFor({"Calculated values", "Data Set 1", "to select", "Bluefern Software"}));
  for (const char* value : {"144", "21.5", "1000", "0.5", "21.5", "0.3", "0.5", "50", "30"}) {
    Type(value);
    Key("Enter");
  }
  Type("200");
  Key("Enter");
  ASSERT_TRUE(WaitFor({"76.9 kW", "8.1 dB", "6.1 dB", "Press <Ctrl-End> to resume"}));

  Key("Right");
  ASSERT_TRUE(WaitFor({"Data Set 2", "0.0 kW", "-2.0 dB"}));
  Key("Left");
  ASSERT_TRUE(WaitFor({"Data Set 1", "76.9 kW", "8.1 dB"}));

  Key("C-End");
  ASSERT_TRUE(WaitFor({"Do you want to save these data to disk?  [Y/N]"}));
  Type("Y");
  EXPECT_EQ(WaitForExit(), 0);

  std::ifstream in(dir_ / "Station.Dat", std::ios::binary);
  const std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string empty = "    0   0.0     0   0.0   0.0  0.00  0.00     0  0.00    0\r\n";
  EXPECT_EQ(saved, "  144  21.5  1000   0.5  21.5  0.30  0.50    50 30.00  200\r\n" + empty +
                       empty + empty + empty);
}

TEST_F(LunechoInTmux, MissingCompanionIsExplainedAndTheLoopGoesOn) {
  Start();
  ASSERT_TRUE(WaitFor({"Calculated values", "to select"}));
  Key("C-u");
  ASSERT_TRUE(WaitFor({"Unable to run TARV.EXE", "You may run TARV.EXE from DOS instead."}));
  Key("Right");  // read once the 5 s notice is over
  ASSERT_TRUE(WaitFor({"Data Set 2", "Press <Ctrl-End> to resume"}));
  Key("C-End");  // Ctrl-U and Right changed nothing: no question
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Station.Dat"));
}

TEST_F(LunechoInTmux, KeysTypedBeforeTheProgramRunsAreDropped) {
  Start("sleep 0.5; ");
  Type("5");  // waits in the terminal until the program has started
  Key("Enter");
  ASSERT_TRUE(WaitFor({"Calculated values", "to select"}));
  EXPECT_NE(Screen().find("Frequency            :     0 MHz"), std::string::npos) << Screen();
  Key("C-End");  // nothing changed: no question
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(LunechoInTmux, CtrlCEndsWithoutSaving) {
  Start();
  ASSERT_TRUE(WaitFor({"Calculated values", "to select"}));
  Type("432");
  Key("Enter");
  ASSERT_TRUE(WaitFor({"Frequency            :   432 MHz"}));
  Key("C-c");
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Station.Dat"));
}

// Clock ticks of CPU time (user + system) a process has used so far, or -1.
long CpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14)
      utime = std::stol(field);
    if (index == 15) {
      stime = std::stol(field);
      return utime + stime;
    }
  }
  return -1;
}

TEST_F(LunechoInTmux, WaitingUsesNoCpuAndADigitSendsLittle) {
  Start();
  ASSERT_TRUE(WaitFor({"Calculated values", "to select"}));
  const int pid = ProgramPid();

  // Waiting for a key blocks in the kernel: a process that polled would burn whole seconds here.
  const long before = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long after = CpuTicks(pid);
  ASSERT_GE(before, 0);
  EXPECT_LE(after - before, 2) << "clock ticks used in 2 s of waiting";

  // Everything the program writes to the terminal from here on goes to a file.
  const fs::path log = dir_ / "output.log";
  ASSERT_EQ(Tmux("pipe-pane -o -t calc " + Quote("cat > " + Quote(log.string()))).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = fs::exists(log) ? fs::file_size(log) : 0;
  Type("7");
  ASSERT_TRUE(WaitFor({"Frequency            : 7"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let any late output arrive
  const auto sent = fs::file_size(log) - start;
  EXPECT_GT(sent, 0u);
  EXPECT_LE(sent, 200u) << "bytes sent for one typed digit";
  RecordProperty("bytes_for_one_digit", static_cast<int>(sent));

  Key("Enter");  // 7 MHz is refused: the error flash, the old value back
  Key("C-End");
  ASSERT_TRUE(WaitFor({"Do you want to save"}));
  Type("n");
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Station.Dat"));
}

}  // namespace
