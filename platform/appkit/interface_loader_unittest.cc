/*
 * Loads the installer's shipped main interface file with a registry that adds a recording
 * "AppDelegate" class, and checks what the loader built. The first test checks outlets, actions,
 * the radio group, the menu's tags and key equivalents, and quitting, then shows the window and
 * saves a picture of it. The second test edits the file's text, one case at a time, to put in a
 * single bad name or value. It then checks the exact error and that the application gets no
 * delegate. Both tests get their delegate class from RegistryWithDelegate, which is built from the
 * kOutlets and kActions tables.
 */
#include "platform/appkit/interface_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/box.h"
#include "platform/appkit/button.h"
#include "platform/appkit/image_view.h"
#include "platform/appkit/matrix.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/main_bundle.h"

namespace appkit {
namespace {

namespace fs = std::filesystem;

// Both tests read this file: the first loads it as shipped, and the second also reads it as text
// to alter.
const fs::path kMainInterface =
    fs::path(KELVO_INSTALLER_BUNDLE_PATH) / "Contents/Resources/MainMenu.json";

// The application delegate's outlets and the kinds they hold.
const struct {
  // Must be one of the spellings IsOfKind tests; any other kind makes that outlet refuse every
  // value.
  const char* outlet;
  const char* kind;
} kOutlets[] = {
    {"authenticationTryAgainText", "TextField"}, {"backgroundImage", "ImageView"},
    {"couldNotInstallText", "TextField"},        {"defaultBrowserCheckbox", "Button"},
    {"descriptionText", "TextField"},            {"discoverText", "TextField"},
    {"downloadFullInstallerButton", "Button"},   {"downloadingText", "TextField"},
    {"enableStatsCheckbox", "Button"},           {"failedImage", "ImageView"},
    {"failedText", "TextField"},                 {"importBrowserDataCheckbox", "Button"},
    {"installationTypeRadioGroup", "Matrix"},    {"installButton", "Button"},
    {"installingText", "TextField"},             {"needAFewMomentsText", "TextField"},
    {"networkTryAgainText", "TextField"},        {"noNetworkText", "TextField"},
    {"kelvoImage", "ImageView"},                 {"kelvoSubstringText", "TextField"},
    {"optionsButton", "Button"},                 {"optionsLabelButton", "Button"},
    {"preparingText", "TextField"},              {"progressBar", "ProgressIndicator"},
    {"sendCrashReportsCheckbox", "Button"},      {"somethingWentWrongText", "TextField"},
    {"spinner", "ProgressIndicator"},            {"termsAndConditionsTextView", "TextView"},
    {"thankYouText", "TextField"},               {"tryAgainButton", "Button"},
    {"window", "Window"},                        {"medianHorizontalLine", "Box"},
};

// The delegate's actions and the objects of the file that send them.
const struct {
  // An id in the file, not an outlet name; the action keeps the trailing colon as the file spells
  // it.
  const char* sender;
  const char* action;
} kActions[] = {
    {"installButton", "installKelvo:"},
    {"tryAgainButton", "retryInstallingKelvo:"},
    {"optionsButton", "toggleOptions:"},
    {"optionsLabelButton", "toggleOptions:"},
    {"downloadFullInstallerButton", "downloadFullInstaller:"},
    {"installForMeCell", "setInstallationTypeToUserApplications:"},
    {"installForAllCell", "setInstallationTypeToApplications:"},
    {"helpItem", "showHelp:"},
};

// The casts turn into bool, so a null object or a kind missing from this list gives false.
bool IsOfKind(Object* object, const std::string& kind) {
  if (kind == "TextField") return dynamic_cast<TextField*>(object);
  if (kind == "ImageView") return dynamic_cast<ImageView*>(object);
  if (kind == "Button") return dynamic_cast<Button*>(object);
  if (kind == "Matrix") return dynamic_cast<Matrix*>(object);
  if (kind == "ProgressIndicator") return dynamic_cast<ProgressIndicator*>(object);
  if (kind == "TextView") return dynamic_cast<TextView*>(object);
  if (kind == "Window") return dynamic_cast<Window*>(object);
  if (kind == "Box") return dynamic_cast<Box*>(object);
  return false;
}

// Stands in for the installer's application delegate: records what the file connects.
class RecordingDelegate : public Object, public ApplicationDelegate {
 public:
  // Keyed by outlet name, so a second connection to the same outlet replaces the first rather than
  // adding to the count.
  std::map<std::string, Object*> outlets;
  std::vector<std::string> actions;
  int awakened = 0;
  // Whether every outlet was already connected when awakeFromNib came.
  bool connected_at_awake = false;

  void awakeFromNib() override {
    ++awakened;
    // The map reaches the table's size only once every distinct outlet name has been set. The
    // value is taken at each call, so connections made after awakeFromNib cannot make it true.
    connected_at_awake = outlets.size() == std::size(kOutlets);
  }
};

// A fresh registry, which holds the layer's classes from its constructor, plus AppDelegate with
// one outlet per kOutlets row and one action per kActions row. Returning false on a wrong kind is
// what the loader reports as "cannot hold".
ClassRegistry RegistryWithDelegate() {
  ClassRegistry registry;
  ClassDescription delegate("AppDelegate", [] { return std::make_unique<RecordingDelegate>(); });
  for (const auto& row : kOutlets) {
    const std::string name = row.outlet;
    const std::string kind = row.kind;
    // The name and kind are copied into the closure. The static_cast relies on |self| being made
    // by this class's factory.
    delegate.addOutlet(name, [name, kind](Object* self, Object* value) {
      if (!IsOfKind(value, kind)) return false;
      static_cast<RecordingDelegate*>(self)->outlets[name] = value;
      return true;
    });
  }
  for (const auto& row : kActions) {
    const std::string action = row.action;
    // The sender is ignored; the test identifies each action only by the recorded name.
    delegate.addAction(action, [action](Object* self, Object*) {
      static_cast<RecordingDelegate*>(self)->actions.push_back(action);
    });
  }
  registry.registerClass(std::move(delegate));
  return registry;
}

class InterfaceLoaderTest : public AppKitTest {};

TEST_F(InterfaceLoaderTest, MainInterfaceConnectsEveryOutletAndAction) {
  // The installer bundle as the main one, for its images.
  ASSERT_TRUE(foundation::SetMainBundlePathForTesting(KELVO_INSTALLER_BUNDLE_PATH));
  ClassRegistry registry = RegistryWithDelegate();
  std::string error;
  std::unique_ptr<InterfaceObjects> objects =
      LoadInterfaceFile(kMainInterface.string(), application(), registry, &error);
  ASSERT_TRUE(objects) << error;
  // Only the id the file gives the delegate object reaches it; a null from a missing id fails the
  // cast too.
  auto* delegate = dynamic_cast<RecordingDelegate*>(objects->objectWithID("delegate"));
  ASSERT_TRUE(delegate);
  EXPECT_EQ(delegate->awakened, 1);
  // Outlets are connected before awakeFromNib is called, so this holds only if that order was
  // kept.
  EXPECT_TRUE(delegate->connected_at_awake) << "awakeFromNib came before every connection";
  // The load hands the delegate object to the application; the second test shows that a failed
  // load leaves it unset.
  EXPECT_EQ(application()->delegate(), delegate);
  for (const auto& row : kOutlets) {
    EXPECT_TRUE(delegate->outlets[row.outlet]) << row.outlet;
    EXPECT_TRUE(IsOfKind(delegate->outlets[row.outlet], row.kind)) << row.outlet;
  }

  // The radio group: two cells, the current user first.
  auto* group = static_cast<Matrix*>(delegate->outlets["installationTypeRadioGroup"]);
  // Row 0 holds the current-user cell; the click dispatch below depends on there being exactly two
  // rows.
  ASSERT_EQ(group->numberOfRows(), 2);
  EXPECT_EQ(objects->objectWithID("installForMeCell"), group->cellAtRow(0, 0));
  EXPECT_EQ(objects->objectWithID("installForAllCell"), group->cellAtRow(1, 0));
  // The spinner spins; the download bar is a bar.
  EXPECT_EQ(static_cast<ProgressIndicator*>(delegate->outlets["spinner"])->style(),
            ProgressIndicatorStyle::kSpinning);
  EXPECT_EQ(static_cast<ProgressIndicator*>(delegate->outlets["progressBar"])->style(),
            ProgressIndicatorStyle::kBar);

  // Each action, sent by its control as the user would.
  for (const auto& row : kActions) {
    // Cleared so that each row's check sees only the actions its own sender produced.
    delegate->actions.clear();
    Object* sender = objects->objectWithID(row.sender);
    ASSERT_TRUE(sender) << row.sender;
    // Buttons click and menu items perform their action. Cells are clicked through their matrix,
    // by their row index: 0 for the first cell, otherwise 1.
    if (auto* button = dynamic_cast<Button*>(sender)) {
      button->performClick(nullptr);
    } else if (auto* item = dynamic_cast<MenuItem*>(sender)) {
      item->performAction();
    } else if (dynamic_cast<ButtonCell*>(sender)) {
      group->clickCellAtRow(sender == group->cellAtRow(0, 0) ? 0 : 1);
    } else {
      // A sender that is none of these kinds counts as a failure rather than being skipped
      // silently.
      ADD_FAILURE() << row.sender << " sends no actions";
    }
    EXPECT_EQ(delegate->actions, std::vector<std::string>{row.action}) << row.sender;
  }

  // The main menu: tags of the application menu's items, and quit sent to the application.
  ASSERT_EQ(application()->mainMenu(), objects->objectWithID("mainMenu"));
  const struct {
    const char* id;
    int64_t tag;
  } tags[] = {{"appMenuItem", 56}, {"hideItem", 134}, {"quitItem", 136}, {"showAllItem", 150},
              {"minimizeItem", 23}, {"bringAllToFrontItem", 5}, {"helpMenuItem", 490}};
  for (const auto& row : tags)
    EXPECT_EQ(static_cast<MenuItem*>(objects->objectWithID(row.id))->tag(), row.tag) << row.id;
  // Key equivalents as the platform's menus have them; Command alone unless the file says more.
  const struct {
    const char* id;
    const char* key;
    uint64_t modifiers;
  } keys[] = {{"hideItem", "h", kEventModifierFlagCommand},
              {"hideOthersItem", "h", kEventModifierFlagOption | kEventModifierFlagCommand},
              {"quitItem", "q", kEventModifierFlagCommand},
              {"showAllItem", "", kEventModifierFlagCommand},
              {"minimizeItem", "m", kEventModifierFlagCommand},
              {"helpItem", "?", kEventModifierFlagCommand}};
  for (const auto& row : keys) {
    auto* item = static_cast<MenuItem*>(objects->objectWithID(row.id));
    EXPECT_EQ(item->keyEquivalent(), row.key) << row.id;
    EXPECT_EQ(item->keyEquivalentModifierMask(), row.modifiers) << row.id;
  }
  // Return as key equivalent is what makes these their window's default buttons.
  for (const char* id : {"installButton", "tryAgainButton"})
    EXPECT_EQ(static_cast<Button*>(objects->objectWithID(id))->keyEquivalent(), "\r") << id;
  EXPECT_FALSE(application()->isTerminated());
  // Quitting reaches the application through the item's target and action; no delegate action is
  // recorded for it.
  static_cast<MenuItem*>(objects->objectWithID("quitItem"))->performAction();
  EXPECT_TRUE(application()->isTerminated());

  // The window as it comes up, in the dark appearance and with the spinner turning as the
  // installer's first state has them, for people to look at.
  auto* window = static_cast<Window*>(delegate->outlets["window"]);
  // The window's contentRect gives the content view its size, 600 by 400.
  EXPECT_EQ(window->contentView()->frame().size, (Size{600, 400}));
  // The image loads from the bundle set at the start of the test; without it this assertion stops
  // the test here.
  ASSERT_TRUE(static_cast<ImageView*>(delegate->outlets["backgroundImage"])->image());
  application()->setAppearance(*Appearance::appearanceNamed(Appearance::kDarkAqua));
  static_cast<ProgressIndicator*>(delegate->outlets["spinner"])->startAnimation(nullptr);
  objects->showWindowsVisibleAtLaunch();
  // Animations are frozen while events are processed and the picture is written, then unfrozen for
  // the tests that follow.
  ProgressIndicator::SetAnimationsFrozenForTesting(true);
  ProcessEvents();
  WritePicture(window->qtWidget(), "main_interface_as_loaded");
  ProgressIndicator::SetAnimationsFrozenForTesting(false);
  // The delegate belongs to |objects|, which is destroyed when the test ends, so the application
  // stops referring to it first.
  application()->setDelegate(nullptr);
  EXPECT_TRUE(foundation::SetMainBundlePathForTesting(""));
}

TEST_F(InterfaceLoaderTest, UnknownNamesFailWithTheFileTheObjectAndTheName) {
  std::string text;
  ASSERT_TRUE(base::ReadFileToString(kMainInterface, &text));
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // Each case swaps the first occurrence of |from| for |to|. The error must equal the file's path,
  // a colon and a space, then |message|.
  const struct {
    const char* name;
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"unknown class", "\"class\": \"AppDelegate\"", "\"class\": \"AppDelegateX\"",
       "object \"delegate\": unknown class \"AppDelegateX\""},
      {"unknown view class", "\"class\": \"Box\"", "\"class\": \"Line\"",
       "object \"medianHorizontalLine\": unknown class \"Line\""},
      {"unknown outlet", "\"spinner\": \"spinner\"", "\"spinnerX\": \"spinner\"",
       "object \"delegate\": class \"AppDelegate\" has no outlet \"spinnerX\""},
      {"outlet of the wrong kind", "\"spinner\": \"spinner\"", "\"spinner\": \"installButton\"",
       "object \"delegate\": outlet \"spinner\" cannot hold \"installButton\" (a Button)"},
      {"unknown action", "\"action\": \"installKelvo:\"", "\"action\": \"installKelvoNow:\"",
       "object \"installButton\": class \"AppDelegate\" of target \"delegate\" has no action "
       "\"installKelvoNow:\""},
      {"unknown modifier", "\"keyEquivalentModifierMask\": [\"option\"", "\"keyEquivalentModifierMask\": [\"alt\"",
       "object \"hideOthersItem\": unknown modifier in \"keyEquivalentModifierMask\""},
      {"key equivalent of a check box", "\"title\": \"Send crash reports\"",
       "\"title\": \"Send crash reports\", \"keyEquivalent\": \"\\r\"",
       "object \"sendCrashReportsCheckbox\": only a push button takes a \"keyEquivalent\", and "
       "only Return"},
      {"unknown target", "\"target\": \"delegate\", \"action\": \"showHelp:\"",
       "\"target\": \"nobody\", \"action\": \"showHelp:\"",
       "object \"helpItem\": connects to unknown object \"nobody\""},
  };
  ClassRegistry registry = RegistryWithDelegate();
  for (const auto& c : cases) {
    std::string changed = text;
    // If |from| no longer appears in the shipped file, the case fails here, before any load is
    // tried.
    const size_t at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    changed.replace(at, strlen(c.from), c.to);
    // All cases write the same path, each overwriting the previous case's file.
    const fs::path path = dir.GetPath() / "Broken.json";
    ASSERT_TRUE(base::WriteFile(path, changed));
    std::string error;
    EXPECT_FALSE(LoadInterfaceFile(path.string(), application(), registry, &error)) << c.name;
    EXPECT_EQ(error, path.string() + ": " + c.message) << c.name;
    // A file that fails to load connects nothing, so the application gains no delegate even from
    // its owner outlets.
    EXPECT_EQ(application()->delegate(), nullptr) << c.name;
  }

  // Without the program's classes registered, the shipped file names the delegate's class.
  std::string error;
  // A registry made by its default constructor knows only the layer's classes, so the error names
  // the delegate's class.
  EXPECT_FALSE(LoadInterfaceFile(kMainInterface.string(), application(), ClassRegistry(), &error));
  EXPECT_EQ(error, kMainInterface.string() + ": object \"delegate\": unknown class \"AppDelegate\"");
}

}  // namespace
}  // namespace appkit
