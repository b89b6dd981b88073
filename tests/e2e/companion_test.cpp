// Ctrl-U in the real lunecho, in tmux on a private server socket: the companion runs while the
// calculator's memory is out in EMS or in the swap file, and every data set comes back; without
// a companion the notice shows; an image that cannot come back ends the program.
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

#include "platform/console/termcolors.h"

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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string ReadHostFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CompanionInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunShell("command -v tmux").status != 0)
      GTEST_SKIP() << "tmux is not installed";
    // Programs are run from here: the build tree allows it where /tmp may not.
    char pattern[] = PROJECT_BINARY_DIR "/lunecho-companion-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    socket_ = "lunecho-companion-" + std::to_string(getpid());
    fs::copy_file(PROJECT_BINARY_DIR "/lunecho", dir_ / "lunecho");
    fs::copy_file(PROJECT_SOURCE_DIR "/data/Station.Dat", dir_ / "Station.Dat");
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
  // The stand-in companion: records its arguments, a variable of the environment it was given
  // and whether the swap file is there while it runs; it clears the terminal and writes on it, as
  // a full-screen program would, so the calculator's screen must be painted again afterwards.
  void WriteCompanion() const {
    std::ofstream(dir_ / "TARV.EXE")
        << "#!/bin/sh\n"
           "printf '\\033[2J\\033[HCOMPANION SCREEN\\n'\n"
           "{ echo \"args:$#:$*\"; echo \"mark:$COMPANION_MARK\";\n"
           "  if [ -e ExSwapFl.TMP ]; then echo swapfile:yes; else echo swapfile:no; fi;\n"
           "} > companion.txt\n";
    fs::permissions(dir_ / "TARV.EXE", fs::perms::owner_all);
  }

  Shell Tmux(const std::string& args) const {
    return RunShell("tmux -L " + socket_ + " -f " + Quote((dir_ / "tmux.conf").string()) + " " +
                    args);
  }
  // The shell in the pane keeps lunecho's exit status in a file: a pane's own status is not
  // always collected at once.
  void Start(const std::string& environment) {
    fs::remove(dir_ / "exit.txt");
    const std::string command = "env " + environment + " ./lunecho; echo $? > exit.txt";
    Shell started = Tmux("new-session -d -s calc -x 80 -y 25 -c " + Quote(dir_.string()) + " " +
                         Quote(command));
    ASSERT_EQ(started.status, 0) << started.out;
  }
  std::string Screen(bool escapes = false) const {
    return Tmux(std::string("capture-pane -p ") + (escapes ? "-e " : "") + "-t calc").out;
  }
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
  bool WaitForFile(const fs::path& p) const {
    for (int attempt = 0; attempt < 500 && !fs::exists(p); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(p);
  }
  int WaitForExit() const {
    const fs::path status = dir_ / "exit.txt";
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const std::string text = fs::exists(status) ? ReadHostFile(status) : std::string();
      if (!text.empty() && text.back() == '\n')
        return std::stoi(text);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void Key(const std::string& name) const { Tmux("send-keys -t calc " + name); }
  // The five data sets as shown, from set 1; the program is left on set 1.
  std::vector<std::string> AllDataSets() const {
    std::vector<std::string> screens;
    for (int set = 1; set <= 5; ++set) {
      EXPECT_TRUE(WaitFor({"Data Set " + std::to_string(set)}));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      screens.push_back(Screen());
      Key("Right");
    }
    for (int set = 5; set >= 1; --set)
      Key("Left");
    EXPECT_TRUE(WaitFor({"Data Set 1"}));
    return screens;
  }

  fs::path dir_;
  std::string socket_;
};

TEST_F(CompanionInTmux, CtrlURunsTheCompanionAndEveryDataSetComesBack) {
  struct Case {
    const char* environment;
    const char* mark;
    const char* swapFileWhileRunning;
  } cases[] = {{"COMPANION_MARK=ems", "ems", "no"},
               {"COMPANION_MARK=file LUNECHO_EMS_PAGES=0", "file", "yes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    WriteCompanion();
    Start(c.environment);
    ASSERT_TRUE(WaitFor({"Calculated values", "Data Set 1"}));
    Key("Right");  // every row as the key loop leaves it
    Key("Left");
    const std::vector<std::string> before = AllDataSets();
    Key("C-u");
    ASSERT_TRUE(WaitForFile(dir_ / "companion.txt"));
    EXPECT_EQ(
        ReadHostFile(dir_ / "companion.txt"),
        std::string("args:0:\nmark:") + c.mark + "\nswapfile:" + c.swapFileWhileRunning + "\n");
    EXPECT_EQ(AllDataSets(), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "ExSwapFl.TMP")));
    Key("C-End");
    EXPECT_EQ(WaitForExit(), 0) << Screen();
    Tmux("kill-server");
    fs::remove(dir_ / "companion.txt");
  }
}

TEST_F(CompanionInTmux, MissingCompanionShowsTheNoticeInTheHighlightColours) {
  Start("LUNECHO_EMS_PAGES=4");
  ASSERT_TRUE(WaitFor({"Calculated values"}));
  Key("C-u");
  const std::string line1 = " Unable to run TARV.EXE from within Orbivane ";
  const std::string line2 = " You may run TARV.EXE from DOS instead. ";
  // The pane's text loses its trailing blanks.
  const std::string text1 = line1.substr(0, line1.size() - 1);
  const std::string text2 = line2.substr(0, line2.size() - 1);
  ASSERT_TRUE(WaitFor({text1, text2}));
  const std::vector<std::string> rows = Lines(Screen());
  ASSERT_GE(rows.size(), 24u);
  EXPECT_EQ(rows[22].substr(17, text1.size()), text1);  // column 18
  EXPECT_EQ(rows[23].substr(0, 19), std::string(19, ' '));
  EXPECT_EQ(rows[23].substr(19, text2.size()), text2);            // column 20
  const pc::TerminalLook look = pc::LookForAttribute(0x4F, 256);  // white on red
  const std::string colours = "\x1b[38;5;" + std::to_string(look.foreground) + "m\x1b[48;5;" +
                              std::to_string(look.background) + "m";
  const std::vector<std::string> coloured = Lines(Screen(true));
  EXPECT_NE(coloured[22].find(colours + line1), std::string::npos) << coloured[22];
  EXPECT_NE(coloured[23].find(colours + line2), std::string::npos) << coloured[23];
  // After the 5 s wait the key loop goes on.
  Key("Right");
  EXPECT_TRUE(WaitFor({"Data Set 2"}));
  Key("C-End");
  EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(CompanionInTmux, ImageThatCannotComeBackEndsWithItsExitCode) {
  struct Case {
    const char* environment;
    int exitCode;
  } cases[] = {
      {"LUNECHO_EMS_PAGES=0 LUNECHO_DOS_FAULTS=read:1:5", 254},
      {"LUNECHO_EMS_PAGES=0 LUNECHO_DOS_FAULTS=seek:2:6", 254},
      {"LUNECHO_DOS_FAULTS=resize:2:8", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    WriteCompanion();
    Start(c.environment);
    ASSERT_TRUE(WaitFor({"Calculated values"}));
    Key("C-u");
    EXPECT_EQ(WaitForExit(), c.exitCode);
    EXPECT_TRUE(fs::exists(dir_ / "companion.txt"));  // it ran; the way back failed
    // No exit handler ran: a swap file stays where it was.
    EXPECT_EQ(fs::exists(dir_ / "ExSwapFl.TMP"), c.exitCode == 254);
    Tmux("kill-server");
    fs::remove(dir_ / "companion.txt");
    fs::remove(dir_ / "ExSwapFl.TMP");
  }
}

// An EMS page that cannot be mapped on the way back: the image's size is learnt from the swap file
// of a first run (so the fault can hit the first map of the copy-back), then the second run ends
// with exit code 253 after the companion ran, the pages never given back.
TEST_F(CompanionInTmux, EmsPageLostOnTheWayBackEndsWith253) {
  std::ofstream(dir_ / "TARV.EXE")
      << "#!/bin/sh\n"
         "if [ -e ExSwapFl.TMP ]; then wc -c < ExSwapFl.TMP > size.txt; fi\n"
         "echo ran > companion.txt\n";
  fs::permissions(dir_ / "TARV.EXE", fs::perms::owner_all);
  Start("LUNECHO_EMS_PAGES=0");
  ASSERT_TRUE(WaitFor({"Calculated values"}));
  Key("C-u");
  ASSERT_TRUE(WaitForFile(dir_ / "companion.txt"));
  Key("C-End");
  ASSERT_EQ(WaitForExit(), 0) << Screen();
  Tmux("kill-server");
  const long bytes = std::stol(ReadHostFile(dir_ / "size.txt"));
  ASSERT_GT(bytes, 16384);  // more than one page: the fault is past the copy-out's maps
  const long pages = (bytes + 16383) / 16384;
  fs::remove(dir_ / "companion.txt");

  Start("LUNECHO_DOS_FAULTS=emsmap:" + std::to_string(pages + 1) + ":0x8A");
  ASSERT_TRUE(WaitFor({"Calculated values"}));
  Key("C-u");
  EXPECT_EQ(WaitForExit(), 253) << Screen();
  EXPECT_TRUE(fs::exists(dir_ / "companion.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "ExSwapFl.TMP"));
}

}  // namespace
