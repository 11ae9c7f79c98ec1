/*
 * Adds an application's tile to the user's Dock preferences, then signals the Dock process so it
 * picks up the change. AddIconToDock reads the com.apple.dock persistent domain and uses
 * BuildPathList to turn its persistent-apps array into a list of file paths. It then removes a
 * replaced tile, leaves the Dock unchanged, or inserts a new tile at the position InsertionIndex
 * chooses. The tiles and paths vectors stay index-aligned throughout, so an index found in one is
 * valid in the other. The edited domain is written back before SIGTERM is sent to the Dock job.
 */
#include "dock/dock.h"

#include <signal.h>

#include <vector>

#include "platform/base/launchd.h"
#include "platform/base/logging.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/url_property_list.h"
#include "platform/foundation/user_defaults.h"

namespace dock {

namespace {

using foundation::PlistArray;
using foundation::PlistDictionary;
using foundation::PlistValue;

constexpr char kDockDomain[] = "com.apple.dock";
constexpr char kPersistentAppsKey[] = "persistent-apps";
constexpr char kTileDataKey[] = "tile-data";
constexpr char kFileDataKey[] = "file-data";
constexpr char kDockJobLabel[] = "com.apple.Dock.agent";
constexpr char kUserActivityTypesKey[] = "NSUserActivityTypes";
constexpr char kUserActivityTypeBrowsingWeb[] = "NSUserActivityTypeBrowsingWeb";

constexpr char kDockNotDictionary[] = "dock_plist is not an NSDictionary";
constexpr char kDockUnreadable[] = "dock_plist cannot be read";
constexpr char kAppsNotArray[] = "persistent_apps is not an NSArray";
constexpr char kAppNotDictionary[] = "app not NSDictionary";
constexpr char kTileDataNotDictionary[] = "tile_data not NSDictionary";
constexpr char kNoURL[] = "no URL";
constexpr char kNonFileURL[] = "non-file URL";
constexpr char kNoURLDictionary[] = "couldn't create url_dict";

// Returns the text after the final '/', or the whole string when there is none;
// "/Applications/Foo.app" gives "Foo.app", and a trailing slash gives "".
std::string LastPathComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing bundle, a non-array value or non-string entries all count as not a browser.
bool IsWebBrowser(const std::string& path) {
  std::unique_ptr<foundation::Bundle> bundle = foundation::Bundle::bundleWithPath(path);
  if (!bundle)
    return false;
  const PlistValue* types = bundle->objectForInfoDictionaryKey(kUserActivityTypesKey);
  if (!types || !types->GetIfArray())
    return false;
  for (const PlistValue& type : *types->GetIfArray()) {
    const std::string* text = type.GetIfString();
    if (text && *text == kUserActivityTypeBrowsingWeb)
      return true;
  }
  return false;
}

// The path of every tile, in tile order; false (with its log line) for a malformed tile.
bool BuildPathList(const PlistArray& tiles, std::vector<std::string>* paths) {
  for (const PlistValue& tile : tiles) {
    const PlistDictionary* app = tile.GetIfDictionary();
    if (!app) {
      LOG(ERROR) << kAppNotDictionary;
      return false;
    }
    const PlistValue* tile_data = foundation::FindPlistKey(*app, kTileDataKey);
    if (!tile_data || !tile_data->GetIfDictionary()) {
      LOG(ERROR) << kTileDataNotDictionary;
      return false;
    }
    const PlistValue* file_data =
        foundation::FindPlistKey(*tile_data->GetIfDictionary(), kFileDataKey);
    if (!file_data || !file_data->GetIfDictionary()) {
      // The empty string keeps paths aligned with tiles for a tile without file data.
      paths->emplace_back();
      continue;
    }
    std::optional<foundation::PlistURL> url =
        foundation::URLFromPropertyList(*file_data->GetIfDictionary());
    if (!url) {
      LOG(ERROR) << kNoURL;
      return false;
    }
    if (!url->is_file) {
      LOG(ERROR) << kNonFileURL;
      return false;
    }
    paths->push_back(url->path);
  }
  return true;
}

// Returns the index of the first tile whose last path component matches, so the new tile lands
// just before a same-named app at another location. Otherwise it returns the slot right after the
// last web browser, and otherwise the end. Example: paths {A.app, Safari.app, B.app}, where only
// Safari is a browser and no name matches, gives 2.
size_t InsertionIndex(const std::vector<std::string>& paths, const std::string& installed_path) {
  std::string name = LastPathComponent(installed_path);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!paths[i].empty() && LastPathComponent(paths[i]) == name)
      return i;
  }
  for (size_t i = paths.size(); i > 0; --i) {
    if (IsWebBrowser(paths[i - 1]))
      return i;
  }
  return paths.size();
}

}  // namespace

int AddIconToDock(const std::string& installed_path,
                  const std::optional<std::string>& replaced_path) {
  foundation::UserDefaults defaults;
  // The refusal of the folder is logged; the Dock stays as it is.
  if (!defaults.usable())
    return kAddIconFailed;
  bool unreadable = false;
  std::optional<PlistDictionary> domain =
      defaults.persistentDomainForName(kDockDomain, &unreadable);
  // An unreadable domain is distinct from a missing one, which is handled below.
  if (unreadable) {
    // Writing would replace the user's whole Dock with one tile.
    LOG(ERROR) << kDockUnreadable;
    return kAddIconFailed;
  }
  // A missing or non-dictionary domain starts empty, so the write below yields a Dock holding only
  // the new tile.
  if (!domain) {
    LOG(ERROR) << kDockNotDictionary;
    domain.emplace();
  }
  PlistDictionary dock = std::move(*domain);

  PlistArray tiles;
  const PlistValue* apps = foundation::FindPlistKey(dock, kPersistentAppsKey);
  if (apps && apps->GetIfArray()) {
    // The copy is edited and later replaces the stored value as a whole.
    tiles = *apps->GetIfArray();
  } else {
    LOG(ERROR) << kAppsNotArray;
  }

  std::vector<std::string> paths;
  if (!BuildPathList(tiles, &paths))
    return kAddIconFailed;

  std::optional<size_t> present_index;
  std::optional<size_t> replaced_index;
  // When several tiles match, the last match wins for each index.
  for (size_t i = 0; i < paths.size(); ++i) {
    // A tile without a path never matches.
    if (paths[i].empty())
      continue;
    if (paths[i] == installed_path)
      present_index = i;
    else if (replaced_path && paths[i] == *replaced_path)
      replaced_index = i;
  }

  bool add_tile = true;
  size_t insertion_index = 0;
  if (!replaced_index) {
    if (present_index)
      return kAddIconAlreadyPresent;
    insertion_index = InsertionIndex(paths, installed_path);
  } else {
    // The replaced tile's slot is reused: with paths {X, old, Y}, old at 1 is erased and installed
    // goes in at 1, giving {X, installed, Y}. If installed is already present, the removal alone
    // is written.
    tiles.erase(tiles.begin() + static_cast<std::ptrdiff_t>(*replaced_index));
    paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(*replaced_index));
    add_tile = !present_index;
    insertion_index = *replaced_index;
  }

  if (add_tile) {
    std::optional<PlistDictionary> url_dict =
        foundation::FileURLPropertyList(installed_path, /*is_directory=*/true);
    if (!url_dict) {
      LOG(ERROR) << kNoURLDictionary;
      return kAddIconFailed;
    }
    PlistDictionary tile_data;
    tile_data.emplace(kFileDataKey, PlistValue(std::move(*url_dict)));
    PlistDictionary tile;
    tile.emplace(kTileDataKey, PlistValue(std::move(tile_data)));
    tiles.insert(tiles.begin() + static_cast<std::ptrdiff_t>(insertion_index),
                 PlistValue(std::move(tile)));
    paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(insertion_index), installed_path);
  }

  // Overwrites the previous persistent-apps value even when it was not an array.
  dock.insert_or_assign(kPersistentAppsKey, PlistValue(std::move(tiles)));
  if (!defaults.setPersistentDomain(dock, kDockDomain))
    return kAddIconFailed;

  pid_t pid = base::PIDForJob(kDockJobLabel);
  // Only a positive pid is signalled; zero or a negative value passed to kill would target a
  // process group.
  if (pid > 0)
    kill(pid, SIGTERM);
  return kAddIconAdded;
}

}  // namespace dock
