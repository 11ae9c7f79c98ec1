// Where the system keeps a kind of folder, by domain: the applications folder is
// "/Applications" for the local domain (every user) and "~/Applications" for the user domain.
// Only the applications folder is known. Tests replace the local domain's folder here, never
// through the code that asks; the user domain follows $HOME.
//
// A process of root writes into a user's folder only when nobody else can change what its name
// reaches (see MayWriteIntoUserFolder): root may run with the HOME of another user, who could
// otherwise point the folder, by a link or by renaming, at a place only root may write.
#ifndef PLATFORM_FOUNDATION_SEARCH_PATHS_H_
#define PLATFORM_FOUNDATION_SEARCH_PATHS_H_

#include <string>
#include <vector>

namespace foundation {

enum class SearchPathDirectory { kApplicationDirectory };

// Domains, combined as a bit mask.
inline constexpr unsigned kUserDomainMask = 1;
inline constexpr unsigned kLocalDomainMask = 2;

// The folders of |directory| in the domains of |domainMask|, user domain first. With
// |expandTilde| the user's folder names the home directory, else it starts with "~"; for a
// process of root, an expanded user's folder that MayWriteIntoUserFolder refuses is left out.
std::vector<std::string> SearchPathForDirectoriesInDomains(SearchPathDirectory directory,
                                                           unsigned domainMask, bool expandTilde);

// $HOME when set, else the account's home directory; empty when neither is known.
std::string HomeDirectory();

// Whether this process may write into the folder |path| of the user's, and create it, by name.
// Any process but root may. Root may only when every folder and link that the name passes
// through, links resolved, belongs to root, and none of those folders lets others create,
// rename or remove entries in it (a sticky folder may let them create, as /tmp does, when the
// entry below it exists). Logs an ERROR saying why when it may not.
[[nodiscard]] bool MayWriteIntoUserFolder(const std::string& path);

// Makes |path| the local domain's applications folder; empty restores "/Applications". Tests only.
void SetLocalApplicationsDirectoryForTesting(const std::string& path);

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_SEARCH_PATHS_H_
