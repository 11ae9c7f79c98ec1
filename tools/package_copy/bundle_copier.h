// Copies a bundle into place: the copy is staged in "<destination>.partial-XXXXXX" beside the
// destination (symbolic links, user extended attributes and modes kept, but never a set-id or
// sticky bit nor write permission for the group or others), optionally checked against the bundle's
// seal as it is written, and then swapped with the destination by a rename, so that the
// destination is either the old bundle or the whole new one. A failed copy removes its staging
// directory; one that was killed leaves it, and the next copy into the same folder removes it.
#ifndef TOOLS_PACKAGE_COPY_BUNDLE_COPIER_H_
#define TOOLS_PACKAGE_COPY_BUNDLE_COPIER_H_

#include <string>

namespace package_copy {

// Copies the bundle directory |source| to |destination| (both absolute). With
// |verify_signatures| the staged copy must carry the vendor's valid signature before it is put
// in place: its signature is checked first, then each entry against the signed manifest while
// it is written (no file beyond its sealed size, the digest taken of the bytes written), so
// what is verified is what gets installed, whatever happens to |source| meanwhile.
[[nodiscard]] bool CopyBundle(const std::string& source, const std::string& destination,
                              bool verify_signatures);

}  // namespace package_copy

#endif  // TOOLS_PACKAGE_COPY_BUNDLE_COPIER_H_
