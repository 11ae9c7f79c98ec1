// The installer window's set-up: the engine and collector of the run, the localised texts, the
// terms text with its document links, the option check boxes, the administrator test and the
// start of the download. Also the class's description for the interface loader.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "desktop/mac/net_installer/AppDelegate.h"
#include "desktop/mac/net_installer/MenuItemLocalizationKey.h"
#include "platform/appkit/attributed_string.h"
#include "platform/appkit/box.h"
#include "platform/appkit/button.h"
#include "platform/appkit/image_view.h"
#include "platform/appkit/interface_loader.h"
#include "platform/appkit/matrix.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/style.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/window.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/foundation/main_bundle.h"
#include "platform/foundation/user_defaults.h"

namespace {

// Keys into the main bundle's strings table. Each lookup below passes the control's current text
// as the fallback, so a key the table lacks leaves the text from the interface file in place.
constexpr char kWindowTitleKey[] = "IDS_KELVO_INSTALLER_WINDOW_TITLE";
constexpr char kInstallForMyUserKey[] = "IDS_INSTALL_FOR_MY_USER";
constexpr char kInstallForAllUsersKey[] = "IDS_INSTALL_FOR_ALL_USERS";
constexpr char kSubstringKey[] = "IDS_KELVO_SUBSTRING";
constexpr char kDoMoreKey[] = "IDS_KELVO_DO_MORE";
constexpr char kTermsKey[] = "IDS_TERMS_OF_SERVICE_AGREEMENT";
constexpr char kEulaKey[] = "IDS_EULA";
constexpr char kTermsOfServiceKey[] = "IDS_TERMS_OF_SERVICE";
constexpr char kPrivacyStatementKey[] = "IDS_PRIVACY_STATEMENT";

// Where the labels go in the terms text, and where the promotional line names the product.
constexpr char kPromotionPlaceholder[] = "%@";
// The terms text uses numbered placeholders, and each is replaced on its own pass in the order 0,
// 1, 2. A text such as "%@0, %@1, %@2; %@0" therefore gets the licence label twice and each other
// label once.
constexpr char kEulaPlaceholder[] = "%@0";
constexpr char kTermsOfServicePlaceholder[] = "%@1";
constexpr char kPrivacyStatementPlaceholder[] = "%@2";

// Only the part of a check box title before the first occurrence of this separator is set in bold,
// at the size below.
constexpr char kBoldPrefixSeparator[] = " - ";
constexpr double kBoldPrefixFontSize = 12;
// The terms text view is given this height in points each time buildTermsText runs, whatever the
// interface file set.
constexpr double kTermsTextHeight = 80;

// The group whose member list decides whether the user counts as an administrator.
constexpr char kAdminGroup[] = "admin";
// The persistent defaults domain that darkMode reads. Its interface-style key must hold exactly
// the text below for dark mode to be reported.
constexpr char kGlobalDefaultsDomain[] = ".GlobalPreferences";
constexpr char kInterfaceStyleKey[] = "AppleInterfaceStyle";
constexpr char kDarkInterfaceStyle[] = "Dark";

// The set-up test looks for these log lines, in the order awakeFromNib writes them, right after
// the preparing state's line.
constexpr char kInitialSettingsMessage[] = "Initial settings:";
constexpr char kDownloadWillStartMessage[] = "Download will start...";

// Each link label of the terms text gets this colour and an underline. The contrast test checks
// this colour against the background behind the terms text.
const appkit::Color kLinkColor =
    appkit::Color::colorWithRGBA(250 / 255.0, 30 / 255.0, 78 / 255.0, 1);

// The user and group database of the system, and the file permissions of the process.
class SystemAccountsDatabase : public AppDelegate::AccountsDatabase {
 public:
  // The effective user ID, so a process run with another user's rights is judged as that user.
  uid_t effectiveUserID() const override { return geteuid(); }

  // Starts from the size the system suggests and doubles the buffer while the call reports ERANGE.
  // No entry, or any other error, leaves found null and yields nullopt.
  std::optional<std::string> userName(uid_t uid) const override {
    std::vector<char> buffer(Size(_SC_GETPW_R_SIZE_MAX));
    struct passwd entry;
    struct passwd* found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
      buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    return std::string(found->pw_name);
  }

  // Reads the group by name with the same growing buffer. The result holds the names in the
  // group's member list, which can be empty.
  std::optional<std::vector<std::string>> groupMembers(const std::string& name) const override {
    std::vector<char> buffer(Size(_SC_GETGR_R_SIZE_MAX));
    struct group entry;
    struct group* found = nullptr;
    while (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
      buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    std::vector<std::string> members;
    // gr_mem is a null-terminated array. The check on the array pointer itself also covers a
    // record that has no list at all.
    for (char** member = found->gr_mem; member && *member; ++member) members.emplace_back(*member);
    return members;
  }

  // Asks the kernel whether this process may write to the path. A path that does not exist also
  // reads as not writable.
  bool isWritableFileAtPath(const std::string& path) const override {
    return access(path.c_str(), W_OK) == 0;
  }

 private:
  // sysconf returns -1 when it has no limit to report. 16384 bytes is then only the starting size,
  // since the callers keep doubling it on ERANGE.
  static size_t Size(int name) {
    const long size = sysconf(name);
    return size > 0 ? static_cast<size_t>(size) : 16384;
  }
};

// Set only through SetAccountsDatabaseForTesting. While it is null, Accounts() answers with the
// system database.
const AppDelegate::AccountsDatabase* g_accounts_for_testing = nullptr;

// The system database is created on first use and kept for the life of the process. The testing
// override is checked on every call, so setting or clearing it takes effect at the next set-up.
const AppDelegate::AccountsDatabase& Accounts() {
  static const SystemAccountsDatabase* system = new SystemAccountsDatabase();
  return g_accounts_for_testing ? *g_accounts_for_testing : *system;
}

// Every occurrence of |from| in |text| replaced by |to|, left to right.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from is not matched
  // again. For example, "a%@b%@" with "%@" replaced by "X" gives "aXbX" after two replacements.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Whether an information-property-list value reads as a true boolean: YES, a number other than
// 0, or a text that starts (after blanks, a sign and zeros) with Y, T or a digit from 1 to 9.
bool ReadsAsTrue(const foundation::PlistValue* value) {
  // A missing key reaches here as null and reads as false, so its check box starts off.
  if (!value) return false;
  if (const bool* boolean = value->GetIfBoolean()) return *boolean;
  if (const int64_t* integer = value->GetIfInteger()) return *integer != 0;
  if (const double* real = value->GetIfReal()) return *real != 0;
  const std::string* text = value->GetIfString();
  if (!text) return false;
  // Worked cases: "  -007" skips the blanks, the sign and both zeros, reaches '7' and is true;
  // "no" stops at 'n' and is false; "000" runs to the end and is false; the integer 2 is true.
  size_t i = 0;
  while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
  if (i < text->size() && ((*text)[i] == '+' || (*text)[i] == '-')) ++i;
  while (i < text->size() && (*text)[i] == '0') ++i;
  if (i == text->size()) return false;
  const char c = (*text)[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Looks the key up in the main bundle's information property list.
bool InfoKeyReadsAsTrue(const char* key) {
  return ReadsAsTrue(foundation::MainBundle()->objectForInfoDictionaryKey(key));
}

}  // namespace

// static
void AppDelegate::SetAccountsDatabaseForTesting(const AccountsDatabase* database) {
  // The database is not owned here and stays in use until it is replaced. Passing nullptr brings
  // back the system database, as the test fixture's TearDown does.
  g_accounts_for_testing = database;
}

// Called once the interface loader has set the outlets. The steps before the check for a running
// installer (saving the style mask, making the copy's bar, setting the appearance) happen even in
// a run that ends at once, and that test expects exactly those.
void AppDelegate::awakeFromNib() {
  appkit::Application* application = appkit::Application::sharedApplication();
  // The style mask as the interface file set it, saved before anything else touches the window.
  originalStyleMask_ = window_->styleMask();

  // The copy's progress bar lies exactly over the download's.
  auto finalProgressBar = std::make_unique<appkit::ProgressIndicator>(progressBar_->frame());
  finalProgressBar->setAutoresizingMask(progressBar_->autoresizingMask());
  // addSubview takes ownership of the new bar. finalProgressBar_ keeps only a pointer to the view,
  // which its superview owns.
  finalProgressBar_ = static_cast<appkit::ProgressIndicator*>(
      progressBar_->superview()->addSubview(std::move(finalProgressBar)));

  // The dark appearance is set for every run, whatever darkMode() reports.
  application->setAppearance(*appkit::Appearance::appearanceNamed(appkit::Appearance::kDarkAqua));

  // The run ends before the engine and the collector exist, so installer_ and stats_ stay null and
  // no text is localised.
  if (InstallerCore::networkInstallerAlreadyRunning()) {
    application->terminate(this);
    return;
  }

  // The engine first: the collector asks for the run's tracking data while it starts.
  installer_ = InstallerCore::initWithDelegate(
      std::shared_ptr<InstallerDelegate>(handle_, static_cast<InstallerDelegate*>(this)));
  // The collector gets its delegate from makeStatsDelegate. It may ask for the engine's tracking
  // data, which is why installer_ is created first.
  stats_ = StatsCollector::initWithDelegate(makeStatsDelegate());

  // The menu is localised only when the application has a main menu. Its titles come from each
  // item's tag, not from its text.
  if (application->mainMenu()) localizeMenu(application->mainMenu());
  // An empty table name means the bundle's default strings table here and in every lookup below.
  window_->setTitle(localizedStringForKeyValueTable(kWindowTitleKey, window_->title(), ""));

  const char* cellKeys[] = {kInstallForMyUserKey, kInstallForAllUsersKey};
  // Only the first two rows are localised. The row < 2 bound keeps the index inside cellKeys even
  // if the matrix has more rows.
  for (int64_t row = 0; row < installationTypeRadioGroup_->numberOfRows() && row < 2; ++row) {
    appkit::ButtonCell* cell = installationTypeRadioGroup_->cellAtRow(row, 0);
    cell->setTitle(localizedStringForKeyValueTable(cellKeys[row], cell->title(), ""));
  }

  // Each of these calls replaces a control's text with the strings-table value, using the current
  // text as the fallback.
  localizeStringForControl("IDS_AUTHENTICATION_TRY_AGAIN", authenticationTryAgainText_);
  localizeStringForControl("IDS_COULD_NOT_INSTALL", couldNotInstallText_);
  localizeStringForButton("IDS_DEFAULT_BROWSER", defaultBrowserCheckbox_);
  localizeStringForControl("IDS_DESCRIPTION", descriptionText_);
  localizeStringForButton("IDS_DOWNLOAD_FULL_INSTALLER", downloadFullInstallerButton_);
  localizeStringForControl("IDS_DOWNLOADING", downloadingText_);
  localizeStringForButton("IDS_ENABLE_STATS", enableStatsCheckbox_);
  localizeStringForControl("IDS_FAILED", failedText_);
  localizeStringForButton("IDS_IMPORT_BROWSER_DATA", importBrowserDataCheckbox_);
  localizeStringForButton("IDS_INSTALL", installButton_);
  localizeStringForControl("IDS_INSTALLING", installingText_);
  localizeStringForControl("IDS_NEED_A_FEW_MOMENTS", needAFewMomentsText_);
  localizeStringForControl("IDS_NETWORK_TRY_AGAIN", networkTryAgainText_);
  localizeStringForControl("IDS_NO_NETWORK", noNetworkText_);
  localizeStringForButton("IDS_OPTIONS", optionsLabelButton_);
  // The triangle shows no title, but a screen reader names it by its label's.
  localizeStringForButton("IDS_OPTIONS", optionsButton_);
  localizeStringForControl("IDS_PREPARING", preparingText_);
  localizeStringForButton("IDS_SEND_CRASH_REPORTS", sendCrashReportsCheckbox_);
  localizeStringForControl("IDS_SOMETHING_WENT_WRONG", somethingWentWrongText_);
  // The terms text is localised here and then rebuilt by buildTermsText, which takes this
  // localised text as its own fallback.
  localizeStringForTextView(kTermsKey, termsAndConditionsTextView_);
  localizeStringForControl("IDS_THANK_YOU", thankYouText_);
  localizeStringForButton("IDS_TRY_AGAIN", tryAgainButton_);

  // The promotional line, with the product's name in black.
  const std::string fragment =
      localizedStringForKeyValueTable(kSubstringKey, kelvoSubstringText_->stringValue(), "");
  // Every "%@" in the line becomes the fragment. For example, "Do more with %@" and the fragment
  // "X" give "Do more with X".
  const std::string line = ReplaceAll(
      localizedStringForKeyValueTable(kDoMoreKey, discoverText_->stringValue(), ""),
      kPromotionPlaceholder, fragment);
  appkit::AttributedString promotion(line);
  // rangeOfString finds only the first occurrence, so when the fragment appears twice only its
  // first copy turns black, as the localisation test checks.
  const appkit::Range fragmentRange = promotion.rangeOfString(fragment);
  // A line with no placeholder that also does not contain the fragment gets no colour.
  if (fragmentRange.location != appkit::kNotFound)
    promotion.addForegroundColor(appkit::Color::blackColor(), fragmentRange);
  discoverText_->setAttributedStringValue(promotion);

  // Must run after the terms text view has been localised above, since it reads that text as its
  // fallback.
  buildTermsText();

  // Each check box starts from an information key of the bundle. A missing key or a false-reading
  // value leaves it off.
  defaultBrowserCheckbox_->setState(InfoKeyReadsAsTrue("KelvoAsDefaultBrowser"));
  enableStatsCheckbox_->setState(InfoKeyReadsAsTrue("KelvoEnableStats"));
  importBrowserDataCheckbox_->setState(InfoKeyReadsAsTrue("KelvoImportBrowserData"));
  sendCrashReportsCheckbox_->setState(InfoKeyReadsAsTrue("KelvoSendCrashReports"));

  // Brings the installer to the front even while another application is active.
  application->activateIgnoringOtherApps(true);

  // Sets isAdmin_, the preparing state and the type, before the lines below log isAdmin_.
  decideAdministratorAndType();

  // The values are logged as the check boxes stand now, after the information keys have been
  // applied.
  spinner_->startAnimation(this);
  LOG(INFO) << kInitialSettingsMessage;
  LOG(INFO) << "Run as admin: " << (isAdmin_ ? 1 : 0);
  LOG(INFO) << "Enable stats: " << enableStatsCheckbox_->integerValue();
  LOG(INFO) << "Import browser data: " << importBrowserDataCheckbox_->integerValue();
  LOG(INFO) << "Set as default browser: " << defaultBrowserCheckbox_->integerValue();
  LOG(INFO) << "Send crash reports: " << sendCrashReportsCheckbox_->integerValue();
  LOG(INFO) << kDownloadWillStartMessage;
  // The download starts last, after every control is ready, because the engine's callbacks are
  // what switch the pages.
  installer_->startDownload();
}

// The labels are read with an empty fallback, so a label missing from the table shows its own key,
// as the localisation tests check.
void AppDelegate::buildTermsText() {
  eulaString_ = localizedStringForKeyValueTable(kEulaKey, "", "");
  termsOfServiceString_ = localizedStringForKeyValueTable(kTermsOfServiceKey, "", "");
  privacyStatementString_ = localizedStringForKeyValueTable(kPrivacyStatementKey, "", "");

  std::string terms =
      localizedStringForKeyValueTable(kTermsKey, termsAndConditionsTextView_->string(), "");
  terms = ReplaceAll(std::move(terms), kEulaPlaceholder, eulaString_);
  terms = ReplaceAll(std::move(terms), kTermsOfServicePlaceholder, termsOfServiceString_);
  terms = ReplaceAll(std::move(terms), kPrivacyStatementPlaceholder, privacyStatementString_);

  // The text is cleared and the view made its delegate before the attributed text goes in. The
  // delegate is needed for clicks to reach textViewWillChangeSelectionFromCharacterRange.
  termsAndConditionsTextView_->setString("");
  termsAndConditionsTextView_->setDelegate(this);
  termsAndConditionsTextView_->setFrameSize(
      appkit::Size{termsAndConditionsTextView_->frame().size.width, kTermsTextHeight});

  appkit::AttributedString text(terms);
  // The whole terms text takes the colour of the thank-you message. The links then override that
  // colour on their own ranges.
  text.addForegroundColor(thankYouText_->textColor(), appkit::Range{0, text.length()});
  thankYouText_->setHidden(!shouldShowThankYou());
  for (LinkType type : {kLinkTypeEula, kLinkTypeTermsOfService, kLinkTypePrivacyStatement}) {
    // labelFromLinkType returns a value for each of the three types in this loop, so dereferencing
    // it cannot hit an empty optional.
    const appkit::Range range = text.rangeOfString(*labelFromLinkType(type));
    // A label the text does not contain gets no entry in linkRanges_. A label that appears twice
    // is linked only at its first place.
    if (range.location == appkit::kNotFound) continue;
    linkRanges_[type] = range;
    text.addForegroundColor(kLinkColor, range);
    text.addUnderline(range);
  }
  termsAndConditionsTextView_->setAttributedString(text);
}

// isAdmin_ starts as true only when the user's name, the admin group and the user's presence in
// its member list are all found.
void AppDelegate::decideAdministratorAndType() {
  const AccountsDatabase& accounts = Accounts();
  const std::optional<std::string> user = accounts.userName(accounts.effectiveUserID());
  const std::optional<std::vector<std::string>> admins = accounts.groupMembers(kAdminGroup);
  isAdmin_ = user && admins && std::find(admins->begin(), admins->end(), *user) != admins->end();

  // The browser's place in every user's applications folder: an installation there is reused.
  const std::optional<std::string> applications = InstallerCore::installPath(true);
  const std::optional<std::string> bundleName = InstallerCore::kelvoBundleName();
  const std::optional<std::string> bundleID = InstallerCore::kelvoBundleID();
  bool installed = false;
  if (applications && bundleName && bundleID) {
    // The name under which the browser would stand in the folder, from the bundle name, the folder
    // and the bundle identifier.
    const std::string fullPath =
        *applications + "/" +
        InstallerCore::uniqueNameForFileInPathIfBundleIdIs(*bundleName, *applications, *bundleID);
    installed = base::PathExists(fullPath);
    // If the browser is installed, an administrator must be able to write the installation;
    // otherwise they must be able to write the folder. For example, an administrator with a
    // read-only folder and nothing installed is not counted as one, and gets type 0.
    isAdmin_ = isAdmin_ && accounts.isWritableFileAtPath(installed ? fullPath : *applications);
  } else {
    // If any of the three lookups fails, an administrator only needs a known, writable folder.
    isAdmin_ = isAdmin_ && applications && accounts.isWritableFileAtPath(*applications);
  }

  // The state is set before the type. Type 1 is chosen for any existing installation, even for a
  // non-administrator, as the last row of the administrator test checks.
  setState(0);
  setType(installed || isAdmin_ ? 1 : 0);
}

// Recurses into each submenu and gives the submenu the title of its item. Separators are skipped,
// and every other item's key comes from its tag.
void AppDelegate::localizeMenu(appkit::Menu* menu) {
  for (const std::unique_ptr<appkit::MenuItem>& item : menu->itemArray()) {
    if (item->isSeparatorItem()) continue;
    const std::string title =
        localizedStringForKeyValueTable(MenuItemLocalizationKey(item->tag()), item->title(), "");
    item->setTitle(title);
    if (!item->hasSubmenu()) continue;
    item->submenu()->setTitle(title);
    localizeMenu(item->submenu());
  }
}

// These three helpers each replace one control's text with the table's value for key, keeping the
// current text when the key is missing.
void AppDelegate::localizeStringForButton(const std::string& key, appkit::Button* button) {
  button->setTitle(localizedStringForKeyValueTable(key, button->title(), ""));
}

void AppDelegate::localizeStringForControl(const std::string& key, appkit::Control* control) {
  control->setStringValue(localizedStringForKeyValueTable(key, control->stringValue(), ""));
}

void AppDelegate::localizeStringForTextView(const std::string& key, appkit::TextView* textView) {
  textView->setString(localizedStringForKeyValueTable(key, textView->string(), ""));
}

// Every lookup in this class goes through here. An empty table name means the default strings
// table, and value is what comes back for a key the table lacks.
std::string AppDelegate::localizedStringForKeyValueTable(const std::string& key,
                                                         const std::string& value,
                                                         const std::string& table) const {
  return foundation::MainBundle()->localizedStringForKey(key, value, table);
}

void AppDelegate::setCheckboxWithBoldPrefixLocalizationKey(appkit::Button* button,
                                                           const std::string& key) {
  // With an empty fallback, a key the table lacks is shown as the key itself. So "Fast - and -
  // private" is shown as it stands.
  const std::string title = localizedStringForKeyValueTable(key, "", "");
  appkit::AttributedString attributed(title);
  const size_t separator = title.find(kBoldPrefixSeparator);
  if (separator != std::string::npos) {
    // Attributed ranges count UTF-16 units, while find returns a byte offset, so the prefix is
    // measured in UTF-16. "Fast - and - private" gives a bold range of {0, 4}.
    attributed.addFont(appkit::Font::boldSystemFontOfSize(kBoldPrefixFontSize),
                       appkit::Range{0, appkit::Utf16Length(title.substr(0, separator))});
  }
  button->setAttributedTitle(attributed);
  button->setWraps(true);
}

// Returns false when the global domain is missing, when it has no interface-style key, or when
// that key is not a string. Only the exact text "Dark" gives true.
bool AppDelegate::darkMode() const {
  const std::optional<foundation::PlistDictionary> global =
      foundation::UserDefaults().persistentDomainForName(kGlobalDefaultsDomain);
  if (!global) return false;
  const foundation::PlistValue* style = foundation::FindPlistKey(*global, kInterfaceStyleKey);
  const std::string* text = style ? style->GetIfString() : nullptr;
  return text && *text == kDarkInterfaceStyle;
}

// Returns the labels that buildTermsText stored, which are empty before it runs. A value outside
// the three types gives nullopt.
std::optional<std::string> AppDelegate::labelFromLinkType(LinkType type) const {
  switch (type) {
    case kLinkTypeEula:
      return eulaString_;
    case kLinkTypeTermsOfService:
      return termsOfServiceString_;
    case kLinkTypePrivacyStatement:
      return privacyStatementString_;
    default:
      return std::nullopt;
  }
}

// static
std::string AppDelegate::filenameForLink(LinkType type) {
  // Every other type, including values outside the three known ones, gives the licence document's
  // name.
  if (type == kLinkTypePrivacyStatement) return "policy";
  if (type == kLinkTypeTermsOfService) return "tos";
  return "eula_desktop";
}

appkit::Range AppDelegate::textViewWillChangeSelectionFromCharacterRange(
    appkit::TextView*, appkit::Range, appkit::Range proposedRange) {
  // A click, not a drag, and not while the page is still being prepared.
  if (proposedRange.length != 0 || state_ == 0) return proposedRange;
  for (LinkType type : {kLinkTypeEula, kLinkTypeTermsOfService, kLinkTypePrivacyStatement}) {
    auto range = linkRanges_.find(type);
    // contains excludes the range's end, so a click just after a label opens nothing. Only the
    // first matching type gets its panel.
    if (range != linkRanges_.end() && range->second.contains(proposedRange.location)) {
      maybeShowPanel(type);
      break;
    }
  }
  return proposedRange;
}

// static
void AppDelegate::RegisterClass(appkit::ClassRegistry& registry,
                                base::RepeatingCallback<std::unique_ptr<appkit::Object>()> factory) {
  // Without a factory the loader creates a plain AppDelegate. The tests pass a factory for their
  // recording subclass.
  if (!factory) factory = [] { return std::make_unique<AppDelegate>(); };
  using appkit::Box;
  using appkit::Button;
  using appkit::ImageView;
  using appkit::Matrix;
  using appkit::ProgressIndicator;
  using appkit::TextField;
  using appkit::TextView;
  using appkit::Window;
  // The name must match the class the interface file names. Each outlet name maps to the setter
  // the loader calls with the object it created.
  appkit::ClassDescription description("AppDelegate", std::move(factory));
  description.addOutlet<AppDelegate, TextField>("authenticationTryAgainText",
                                                &AppDelegate::setAuthenticationTryAgainText)
      .addOutlet<AppDelegate, ImageView>("backgroundImage", &AppDelegate::setBackgroundImage)
      .addOutlet<AppDelegate, TextField>("couldNotInstallText", &AppDelegate::setCouldNotInstallText)
      .addOutlet<AppDelegate, Button>("defaultBrowserCheckbox",
                                      &AppDelegate::setDefaultBrowserCheckbox)
      .addOutlet<AppDelegate, TextField>("descriptionText", &AppDelegate::setDescriptionText)
      .addOutlet<AppDelegate, TextField>("discoverText", &AppDelegate::setDiscoverText)
      .addOutlet<AppDelegate, Button>("downloadFullInstallerButton",
                                      &AppDelegate::setDownloadFullInstallerButton)
      .addOutlet<AppDelegate, TextField>("downloadingText", &AppDelegate::setDownloadingText)
      .addOutlet<AppDelegate, Button>("enableStatsCheckbox", &AppDelegate::setEnableStatsCheckbox)
      .addOutlet<AppDelegate, ImageView>("failedImage", &AppDelegate::setFailedImage)
      .addOutlet<AppDelegate, TextField>("failedText", &AppDelegate::setFailedText)
      .addOutlet<AppDelegate, Button>("importBrowserDataCheckbox",
                                      &AppDelegate::setImportBrowserDataCheckbox)
      .addOutlet<AppDelegate, Matrix>("installationTypeRadioGroup",
                                      &AppDelegate::setInstallationTypeRadioGroup)
      .addOutlet<AppDelegate, Button>("installButton", &AppDelegate::setInstallButton)
      .addOutlet<AppDelegate, TextField>("installingText", &AppDelegate::setInstallingText)
      .addOutlet<AppDelegate, TextField>("needAFewMomentsText", &AppDelegate::setNeedAFewMomentsText)
      .addOutlet<AppDelegate, TextField>("networkTryAgainText", &AppDelegate::setNetworkTryAgainText)
      .addOutlet<AppDelegate, TextField>("noNetworkText", &AppDelegate::setNoNetworkText)
      .addOutlet<AppDelegate, ImageView>("kelvoImage", &AppDelegate::setKelvoImage)
      .addOutlet<AppDelegate, TextField>("kelvoSubstringText", &AppDelegate::setKelvoSubstringText)
      .addOutlet<AppDelegate, Button>("optionsButton", &AppDelegate::setOptionsButton)
      .addOutlet<AppDelegate, Button>("optionsLabelButton", &AppDelegate::setOptionsLabelButton)
      .addOutlet<AppDelegate, TextField>("preparingText", &AppDelegate::setPreparingText)
      .addOutlet<AppDelegate, ProgressIndicator>("progressBar", &AppDelegate::setProgressBar)
      .addOutlet<AppDelegate, Button>("sendCrashReportsCheckbox",
                                      &AppDelegate::setSendCrashReportsCheckbox)
      .addOutlet<AppDelegate, TextField>("somethingWentWrongText",
                                         &AppDelegate::setSomethingWentWrongText)
      .addOutlet<AppDelegate, ProgressIndicator>("spinner", &AppDelegate::setSpinner)
      .addOutlet<AppDelegate, TextView>("termsAndConditionsTextView",
                                        &AppDelegate::setTermsAndConditionsTextView)
      .addOutlet<AppDelegate, TextField>("thankYouText", &AppDelegate::setThankYouText)
      .addOutlet<AppDelegate, Button>("tryAgainButton", &AppDelegate::setTryAgainButton)
      .addOutlet<AppDelegate, Window>("window", &AppDelegate::setWindow)
      .addOutlet<AppDelegate, Box>("medianHorizontalLine", &AppDelegate::setMedianHorizontalLine);
  // Each action's name maps a control's action in the interface file to the method the loader
  // wires it to.
  description.addAction("retryInstallingKelvo:", &AppDelegate::retryInstallingKelvo)
      .addAction("installKelvo:", &AppDelegate::installKelvo)
      .addAction("toggleOptions:", &AppDelegate::toggleOptions)
      .addAction("downloadFullInstaller:", &AppDelegate::downloadFullInstaller)
      .addAction("setInstallationTypeToUserApplications:",
                 &AppDelegate::setInstallationTypeToUserApplications)
      .addAction("setInstallationTypeToApplications:",
                 &AppDelegate::setInstallationTypeToApplications)
      .addAction("showHelp:", &AppDelegate::showHelp);
  // The description is moved into the registry, which then creates this class by name when it
  // loads the interface file.
  registry.registerClass(std::move(description));
}
