// Runs a helper program of the X rig (xdotool, xwd, a converter) to its end with a time limit,
// collecting what it prints. A program still running at the limit is killed, so no call of the
// rig can hang a test on a stuck X server or a tool that waits for an event that never comes.
#ifndef TESTING_X11_BOUNDED_TOOL_H_
#define TESTING_X11_BOUNDED_TOOL_H_

#include <map>
#include <string>
#include <vector>

#include "platform/base/time.h"

namespace x11 {

// How one run of a tool ended.
struct ToolResult {
  bool started = false;
  // False when it was still running at the limit (it was then killed).
  bool finished = false;
  int exit_code = -1;
  std::string out;
  std::string err;

  bool succeeded() const { return finished && exit_code == 0; }
};

// Runs |argv| with |environment| set over ours and standard input from /dev/null; waits at most
// |limit| for it to end and for its output.
ToolResult RunTool(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& environment, base::TimeDelta limit);

// |text| without the line breaks and spaces at its end, for messages.
std::string WithoutTrailingSpace(std::string text);

// |delta| in seconds, for messages: "2.5 s".
std::string SecondsText(base::TimeDelta delta);

// One line for an error message: the command, and how it ended with what it wrote to stderr.
std::string DescribeRun(const std::vector<std::string>& argv, const ToolResult& result,
                        base::TimeDelta limit);

}  // namespace x11

#endif  // TESTING_X11_BOUNDED_TOOL_H_
