// The manual pages as man shows them: no warning from the formatter, and each page has its
// sections, the examples and --help, --version and -V among them.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/require.h"
#include "tests/support/shell.h"

namespace {

using testsupport::Quote;
using testsupport::RunShell;

std::string PagePath(const std::string& page) {
  return std::string(PROJECT_SOURCE_DIR "/man/") + page + ".1";
}

// The page as man shows it on an 80-column terminal.
std::string Rendered(const std::string& page) {
  return RunShell("MANWIDTH=80 man -l " + Quote(PagePath(page)) + " 2>/dev/null").out;
}

TEST(ManPages, RenderWithoutWarnings) {
  RequireOrSkip(testsupport::HaveCommand("man"), "man is not installed");
  for (const char* page : {"lunecho", "fixloc", "gpssim"}) {
    SCOPED_TRACE(page);
    const std::string path = PagePath(page);
    // Warnings go to standard error; the page itself is thrown away.
    const testsupport::ShellResult warnings =
        RunShell("(man --warnings -l " + Quote(path) + " 2>&1 >/dev/null)");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.out, "");
    const std::string text = Rendered(page);
    for (const char* part : {"NAME", "SYNOPSIS", "DESCRIPTION", "--help", "-V, --version",
                             "ENVIRONMENT", "FILES", "EXAMPLES", "EXIT STATUS"})
      EXPECT_NE(text.find(part), std::string::npos) << part << " missing from\n" << text;
    EXPECT_NE(text.find(std::string(page) + " - "), std::string::npos) << text;
  }
}

// The examples a newcomer looks for: each is on the page where it is looked for.
TEST(ManPages, ExamplesForTheCommonCases) {
  RequireOrSkip(testsupport::HaveCommand("man"), "man is not installed");
  const struct {
    const char* page;
    const char* example;
  } cases[] = {
      {"fixloc", "FIXLOC_COM1=/dev/ttyUSB0 fixloc /D /W"},
      {"fixloc", "FIXLOC_COM1=gpsd fixloc /D /W"},
      {"fixloc", "FIXLOC_COM1=sim: fixloc /D"},
      {"gpssim", "FIXLOC_COM1=/dev/pts/5 fixloc /D"},
      {"lunecho", "mv Station.Dat.save Station.Dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    const std::string text = Rendered(c.page);
    const std::size_t examples = text.find("\nEXAMPLES\n");
    ASSERT_NE(examples, std::string::npos) << text;
    EXPECT_NE(text.find(c.example, examples), std::string::npos) << text;
  }
}

// FILES names each file the program reads or looks at, as the user meets it: the plan reads the
// location file fixloc writes, and fixloc looks under /dev/serial/by-id for the receivers on offer.
TEST(ManPages, FilesTheProgramsRead) {
  RequireOrSkip(testsupport::HaveCommand("man"), "man is not installed");
  const struct {
    const char* page;
    const char* file;
  } cases[] = {
      {"lunecho", "Station.Dat"},      {"lunecho", "VHFQTH.DAT"}, {"fixloc", "VHFQTH.DAT"},
      {"fixloc", "/dev/serial/by-id"}, {"gpssim", "/dev/pts/n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + ": " + c.file);
    const std::string text = Rendered(c.page);
    const std::size_t files = text.find("\nFILES\n");
    ASSERT_NE(files, std::string::npos) << text;
    // The section ends where the next heading starts a line.
    std::size_t end = files + 7;
    while (end < text.size() && !(text[end - 1] == '\n' && text[end] >= 'A' && text[end] <= 'Z'))
      ++end;
    const std::string section = text.substr(files, end - files);
    // An entry's name stands at the start of its paragraph, indented once.
    EXPECT_NE(section.find(std::string("\n       ") + c.file), std::string::npos) << section;
  }
}

}  // namespace
