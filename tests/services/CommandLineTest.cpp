// Splitting command-line texts the way Windows programs split theirs.
#include <gtest/gtest.h>

#include "platform/Process.h"

namespace {

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits or underscores.
struct SplitCase {
  const char* name;
  std::string line;
  std::vector<std::string> args;
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, GivesTheArgumentsWindowsWould) {
  EXPECT_EQ(platform::SplitCommandLine(GetParam().line), GetParam().args) << GetParam().line;
}

// The program name has simpler rules than the arguments: when quoted it runs to the next quote,
// and its backslashes are literal. In arguments, backslashes count only before a quote: each pair
// gives one, and an odd one left over makes the quote literal. So the three in a\\\"b give a\"b. A
// doubled quote inside quotes gives one quote and ends the quoting, so "a""b c" splits at the
// blank into a"b and c. An empty line still gives one empty program name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    testing::Values(
        SplitCase{"QuotedProgramWithSpaces", R"("/opt/My App/run.exe" -a b)", {"/opt/My App/run.exe", "-a", "b"}},
        SplitCase{"UnquotedProgram", "/opt/app/run arg", {"/opt/app/run", "arg"}},
        SplitCase{"ProgramBackslashesAreLiteral", R"("C:\dir\" x)", {R"(C:\dir\)", "x"}},
        SplitCase{"ProgramQuoteEndsAtNextQuote", R"("a b"c d)", {"a b", "c", "d"}},
        SplitCase{"QuotedArgumentKeepsSpaces", R"(p "a b" c)", {"p", "a b", "c"}},
        SplitCase{"EscapedQuote", R"(p a\"b)", {"p", R"(a"b)"}},
        SplitCase{"EvenBackslashesThenQuote", R"(p a\\"b c")", {"p", R"(a\b c)"}},
        SplitCase{"OddBackslashesThenQuote", R"(p a\\\"b)", {"p", R"(a\"b)"}},
        SplitCase{"BackslashesWithoutQuoteStay", R"(p a\\b\ c)", {"p", R"(a\\b\)", "c"}},
        SplitCase{"EmptyQuotedArgument", R"(p "" x)", {"p", "", "x"}},
        SplitCase{"DoubledQuoteInsideQuotesEndsQuoting", R"(p "a""b c")", {"p", R"(a"b)", "c"}},
        SplitCase{"TripleQuoteIsLiteral", R"(p """a""")", {"p", R"("a")"}},
        SplitCase{"TabsSeparate", "p\ta\t\tb", {"p", "a", "b"}},
        SplitCase{"NewlineIsData", "p \"line\nbreak\" x\ny", {"p", "line\nbreak", "x\ny"}},
        SplitCase{"ShellCharactersAreData",
                  "p ; $(rm -rf x) `id` | > <",
                  {"p", ";", "$(rm", "-rf", "x)", "`id`", "|", ">", "<"}},
        SplitCase{"TrailingBlanks", "p a   ", {"p", "a"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", R"(p "a b)", {"p", "a b"}},
        SplitCase{"OnlyProgram", R"("/x y/z")", {"/x y/z"}}, SplitCase{"Empty", "", {""}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The Windows numbers are file not found (2), path not found (3), access denied (5) and bad
// executable format (193). The process tests expect 2 and 5 in their telemetry.
TEST(WindowsErrorFromErrno, MapsTheCommonCodes) {
  EXPECT_EQ(platform::WindowsErrorFromErrno(ENOENT), 2);
  EXPECT_EQ(platform::WindowsErrorFromErrno(ENOTDIR), 3);
  EXPECT_EQ(platform::WindowsErrorFromErrno(EACCES), 5);
  EXPECT_EQ(platform::WindowsErrorFromErrno(ENOEXEC), 193);
  EXPECT_EQ(platform::WindowsErrorFromErrno(0), 0);
}

}  // namespace
