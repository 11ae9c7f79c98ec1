// Where the installer's window shows what a person clicks, for the window driver: points in the
// window's own coordinates counted from its bottom left (as its interface file places controls),
// on the welcome page as it first opens, 600 points wide.
#ifndef TESTING_E2E_INSTALLER_WINDOW_H_
#define TESTING_E2E_INSTALLER_WINDOW_H_

namespace e2e {

inline constexpr char kInstallerWindowTitle[] = "Kelvo Installer";

struct BottomLeftPoint {
  int x = 0;
  int y = 0;
};

// The install button's centre: right-aligned 15 points from the right edge, 12 points up, 32
// high.
inline constexpr BottomLeftPoint kInstallButton = {600 - 15 - 40, 12 + 16};
// The middle of the licence link in the terms text, on its first line.
inline constexpr BottomLeftPoint kLicenceLink = {300, 39};
// The options disclosure, above the two installation types; a click on it makes the window
// kOptionsHeight taller.
inline constexpr BottomLeftPoint kOptionsButton = {22, 143};
inline constexpr int kOptionsHeight = 85;
// The default-browser check box while the options are shown.
inline constexpr BottomLeftPoint kDefaultBrowserBox = {22, kOptionsHeight + 116};

}  // namespace e2e

#endif  // TESTING_E2E_INSTALLER_WINDOW_H_
