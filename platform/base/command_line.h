// The process command line: its switches and its raw arguments.
//
// Switches are "--name=value", "--name" (empty value) and "-name" / "-name=value". Arguments
// after a lone "--" are not switches. When a switch is repeated, the last value wins. Values can
// be read raw, as ASCII (a value with any non-ASCII byte reads as empty) or as UTF-8 (a value
// that is not valid UTF-8 reads as empty).
#ifndef PLATFORM_BASE_COMMAND_LINE_H_
#define PLATFORM_BASE_COMMAND_LINE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> argv);

  // Sets up the process's command line once; later calls are ignored and return false.
  static bool Init(int argc, const char* const* argv);
  // The process's command line; fatal before Init.
  static CommandLine* ForCurrentProcess();
  static bool InitializedForCurrentProcess();
  // Replaces the process's command line (tests only).
  static void ResetForTesting(std::vector<std::string> argv);

  bool HasSwitch(std::string_view name) const;
  std::string GetSwitchValueRaw(std::string_view name) const;
  std::string GetSwitchValueASCII(std::string_view name) const;
  std::string GetSwitchValueUTF8(std::string_view name) const;

  // The program, every switch and argument, in order, as given.
  const std::vector<std::string>& argv() const { return argv_; }
  // Arguments that are not switches, in order.
  const std::vector<std::string>& GetArgs() const { return args_; }
  const std::string& GetProgram() const;
  // The whole command line as one text: the arguments joined by single spaces.
  std::string GetCommandLineString() const;
  // The arguments after the program, joined by single spaces.
  std::string GetArgumentsString() const;

 private:
  std::vector<std::string> argv_;
  std::vector<std::string> args_;
  std::map<std::string, std::string, std::less<>> switches_;
};

// Whether |text| is valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsStringUTF8(std::string_view text);
bool IsStringASCII(std::string_view text);

}  // namespace base

#endif  // PLATFORM_BASE_COMMAND_LINE_H_
