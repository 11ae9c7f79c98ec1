// The store-distribution mode (switch "dks"): an installed browser is opened instead of being
// installed again. Class-level only; it keeps no state between calls.
#ifndef DESKTOP_MAC_NET_INSTALLER_DKSCORE_H_
#define DESKTOP_MAC_NET_INSTALLER_DKSCORE_H_

class DKSCore {
 public:
  DKSCore() = delete;

  // Whether the switch "dks" is given, with any value.
  static bool dksEnabled();
  // With "dks": opens the browser found by its bundle identifier in the applications folders
  // and blocks until the opening has reported back. True only when it opened without error.
  // Logs nothing: it runs before the log file exists.
  static bool runInstalledApp();
  // With "dks": shows the progress window of the "Silent" interface file, owned by the shared
  // application until the process ends. Needs the thread's main loop. Without a display, or
  // when the file cannot be loaded, it logs a warning and shows nothing.
  static void showSilentUI();
};

#endif  // DESKTOP_MAC_NET_INSTALLER_DKSCORE_H_
