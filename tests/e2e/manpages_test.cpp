// The manual pages as man shows them: no warning from the formatter, and each page says how its
// program answers --help and --version.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/require.h"
#include "tests/support/shell.h"

namespace {

using testsupport::Quote;
using testsupport::RunShell;

TEST(ManPages, RenderWithoutWarnings) {
  RequireOrSkip(testsupport::HaveCommand("man"), "man is not installed");
  for (const char* page : {"lunecho", "fixloc", "gpssim"}) {
    SCOPED_TRACE(page);
    const std::string path = std::string(PROJECT_SOURCE_DIR "/man/") + page + ".1";
    // Warnings go to standard error; the page itself is thrown away.
    const testsupport::ShellResult warnings =
        RunShell("(man --warnings -l " + Quote(path) + " 2>&1 >/dev/null)");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.out, "");
    const std::string text = RunShell("MANWIDTH=80 man -l " + Quote(path) + " 2>/dev/null").out;
    for (const char* part :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "--help", "--version", "EXIT STATUS"})
      EXPECT_NE(text.find(part), std::string::npos) << part << " missing from\n" << text;
    EXPECT_NE(text.find(std::string(page) + " - "), std::string::npos) << text;
  }
}

}  // namespace
