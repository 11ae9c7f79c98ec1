// The front end of the silent command-line installation, and the class-level helpers of the
// program entry: the choice of the silent mode, the help and version output and the rule by
// which the "[0|1]" switches are read.
#ifndef DESKTOP_MAC_NET_INSTALLER_SILENTINSTALLER_H_
#define DESKTOP_MAC_NET_INSTALLER_SILENTINSTALLER_H_

class SilentInstaller {
 public:
  // Whether the switch "silent" is given; writes the start-up lines of the log first.
  static bool shouldRunInSilentMode();
  // Prints the version line, and with "help" the switch table, to standard output. True when
  // it printed anything and the process is to end.
  static bool showHelpIfNecessary();
  // |defaultValue| when the switch |name| is absent; else whether its raw value is exactly "1".
  static bool switchNamedWithDefaultValue(const char* name, bool defaultValue);
};

#endif  // DESKTOP_MAC_NET_INSTALLER_SILENTINSTALLER_H_
