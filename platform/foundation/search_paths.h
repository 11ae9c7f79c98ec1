// Where the system keeps a kind of folder, by domain: the applications folder is
// "/Applications" for the local domain (every user) and "~/Applications" for the user domain.
// Only the applications folder is known. Tests replace the local domain's folder here, never
// through the code that asks; the user domain follows $HOME.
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
// |expandTilde| the user's folder names the home directory, else it starts with "~".
std::vector<std::string> SearchPathForDirectoriesInDomains(SearchPathDirectory directory,
                                                           unsigned domainMask, bool expandTilde);

// Makes |path| the local domain's applications folder; empty restores "/Applications". Tests only.
void SetLocalApplicationsDirectoryForTesting(const std::string& path);

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_SEARCH_PATHS_H_
