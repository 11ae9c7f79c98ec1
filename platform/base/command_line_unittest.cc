/*
 * Checks how CommandLine splits a fixed argument list into program, switches and plain arguments,
 * how its readers filter a switch value by encoding, and that a later Init leaves the process-wide
 * instance as the test main set it.
 */
#include "platform/base/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(CommandLineTest, SwitchForms) {
  // Before "--", words with one or two dashes are switches and the value splits at the first "="
  // only, so "--eq=x=y" gives "x=y". From "--" on, every word is a plain argument, "-x" included.
  CommandLine cl({"/path/prog", "--a=b", "--flag", "-single", "-s=v", "--empty=", "--eq=x=y",
                  "plain", "--a=last", "-", "--", "--not-a-switch", "-x", "tail"});
  const struct {
    const char* name;
    bool present;
    const char* value;
  } kCases[] = {
      {"a", true, "last"},  // the last of repeated switches wins
      {"flag", true, ""},
      {"single", true, ""},
      {"s", true, "v"},
      {"empty", true, ""},
      {"eq", true, "x=y"},
      {"not-a-switch", false, ""},
      {"x", false, ""},
      {"plain", false, ""},
      {"missing", false, ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(cl.HasSwitch(c.name), c.present) << c.name;
    EXPECT_EQ(cl.GetSwitchValueRaw(c.name), c.value) << c.name;
  }
  EXPECT_EQ(cl.GetProgram(), "/path/prog");
  // Plain arguments keep their order, and a lone "-" is one of them; the "--" marker is left out
  // here although argv keeps it.
  EXPECT_EQ(cl.GetArgs(), (std::vector<std::string>{"plain", "-", "--not-a-switch", "-x", "tail"}));
  // The raw list keeps everything as given, "--" included.
  EXPECT_EQ(cl.argv().size(), 14u);
  EXPECT_EQ(cl.argv()[10], "--");
  EXPECT_EQ(cl.GetCommandLineString(),
            "/path/prog --a=b --flag -single -s=v --empty= --eq=x=y plain --a=last - -- "
            "--not-a-switch -x tail");
  // The arguments string is everything after the program, so with the program alone it is empty.
  EXPECT_EQ(CommandLine({"p", "--q"}).GetArgumentsString(), "--q");
  EXPECT_EQ(CommandLine({"p"}).GetArgumentsString(), "");
}

TEST(CommandLineTest, AsciiAndUtf8Readers) {
  const struct {
    std::string value;
    bool ascii;
    bool utf8;
  } kCases[] = {
      {"plain-1.0", true, true},
      {"caf\xc3\xa9", false, true},
      {"\xe2\x82\xac\xf0\x9f\x98\x80", false, true},
      {"\xff", false, false},
      {"\xc3", false, false},              // truncated
      {"\xc0\xaf", false, false},          // overlong
      {"\xed\xa0\x80", false, false},      // surrogate
      {"\xf4\x90\x80\x80", false, false},  // past U+10FFFF
      {"ok\x80", false, false},            // lone continuation byte
  };
  for (const auto& c : kCases) {
    CommandLine cl({"prog", "--s=" + c.value});
    EXPECT_EQ(cl.GetSwitchValueRaw("s"), c.value);
    // The ASCII reader gives the empty string for a value with any non-ASCII byte, and the UTF-8
    // reader does so for any malformed sequence.
    EXPECT_EQ(cl.GetSwitchValueASCII("s"), c.ascii ? c.value : "") << c.value;
    EXPECT_EQ(cl.GetSwitchValueUTF8("s"), c.utf8 ? c.value : "") << c.value;
  }
}

TEST(CommandLineTest, ProcessCommandLine) {
  ASSERT_TRUE(CommandLine::InitializedForCurrentProcess());
  // The test main already set it up; a second Init changes nothing.
  const char* argv[] = {"other", "--other"};
  EXPECT_FALSE(CommandLine::Init(2, argv));
  EXPECT_FALSE(CommandLine::ForCurrentProcess()->HasSwitch("other"));
  // An empty list yields an empty program rather than a failure.
  EXPECT_EQ(CommandLine({}).GetProgram(), "");
}

}  // namespace
}  // namespace base
