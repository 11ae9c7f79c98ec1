#include "desktop/mac/net_installer/SilentInstaller.h"

#include <cstdio>

#include "desktop/mac/net_installer/BuildConstants.h"
#include "platform/base/command_line.h"
#include "platform/base/logging.h"

namespace {

constexpr char kSilentSwitch[] = "silent";
constexpr char kHelpSwitch[] = "help";
constexpr char kVersionSwitch[] = "version";

constexpr char kStartingMessage[] = "Kelvo Installer starting - version ";
constexpr char kCommandLineMessage[] = "Command line: ";
constexpr char kSilentModeMessage[] = "Will run in silent mode...";
constexpr char kUIModeMessage[] = "Will run in UI mode...";

struct HelpRow {
  const char* name;
  const char* valueForm;     // null: the switch takes no value
  const char* description;
  const char* defaultValue;  // null: no default line
};

constexpr char kBoolForm[] = "[0|1]";
constexpr char kBoolDefault[] = "1";

constexpr HelpRow kHelpRows[] = {
    {"silent", nullptr, "Run without UI", nullptr},
    {"help", nullptr, "Display help", nullptr},
    {"version", nullptr, "Display the installer version", nullptr},
    {"launchkelvo", kBoolForm, "Launch the installed Kelvo, works in UI and silent mode",
     kBoolDefault},
    {"allusers", kBoolForm, "Install for all users on the computer", kBoolDefault},
    {"addtodock", kBoolForm, "Add Kelvo to Dock", kBoolDefault},
    {"enable-stats", kBoolForm, "Allow sending usage statistics to Kelvo's servers", kBoolDefault},
    {"import-browser-data", kBoolForm, "Import data from the default browser on the first run",
     kBoolDefault},
    {"setdefaultbrowser", kBoolForm, "Make Kelvo the default browser", kBoolDefault},
};
// The rows before this one apply in both modes; the rest only in the silent one.
constexpr size_t kFirstSilentOnlyRow = 4;

void PrintHelpRow(const HelpRow& row) {
  printf("--%s", row.name);
  if (row.valueForm) printf("=%s", row.valueForm);
  printf("\n    %s\n", row.description);
  if (row.defaultValue) printf("    Default value: %s\n", row.defaultValue);
}

}  // namespace

// static
bool SilentInstaller::shouldRunInSilentMode() {
  const base::CommandLine* commandLine = base::CommandLine::ForCurrentProcess();
  const bool silent = commandLine->HasSwitch(kSilentSwitch);
  LOG(INFO) << kStartingMessage << InstallerVersionString() << " " << InstallerUpdateStream();
  LOG(INFO) << kCommandLineMessage << commandLine->GetCommandLineString();
  LOG(INFO) << (silent ? kSilentModeMessage : kUIModeMessage);
  return silent;
}

// static
bool SilentInstaller::showHelpIfNecessary() {
  const base::CommandLine* commandLine = base::CommandLine::ForCurrentProcess();
  const bool help = commandLine->HasSwitch(kHelpSwitch);
  if (!help && !commandLine->HasSwitch(kVersionSwitch)) return false;
  printf("Kelvo Installer %s %s\n", InstallerVersionString().c_str(), InstallerUpdateStream());
  if (!help) return true;
  for (size_t i = 0; i < std::size(kHelpRows); ++i) {
    if (i == kFirstSilentOnlyRow) printf("Options for silent mode:\n");
    PrintHelpRow(kHelpRows[i]);
  }
  return true;
}

// static
bool SilentInstaller::switchNamedWithDefaultValue(const char* name, bool defaultValue) {
  const base::CommandLine* commandLine = base::CommandLine::ForCurrentProcess();
  if (!commandLine->HasSwitch(name)) return defaultValue;
  return commandLine->GetSwitchValueRaw(name) == "1";
}
