// A code requirement parsed from its text: a conjunction of clauses about the signer's
// certificate chain.
//
// Understood clauses: "anchor apple generic" (the chain ends at one of the code-signing anchors
// and the leaf is a code-signing certificate), "certificate N[field.OID] exists" and
// "certificate N[subject.OU] = "text"", where N is "leaf", "root" or a position counted from
// the leaf (0). Clauses are joined by "and"; other forms of the language are refused.
#ifndef PLATFORM_SECURITY_CODESIGN_REQUIREMENT_H_
#define PLATFORM_SECURITY_CODESIGN_REQUIREMENT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

namespace security {

class Requirement {
 public:
  Requirement(const Requirement&) = delete;
  Requirement& operator=(const Requirement&) = delete;
  ~Requirement();

  // The requirement of |text|, or null when the text is not one the checks understand.
  static std::unique_ptr<Requirement> CreateWithString(std::string_view text);

  // Whether a signer with |chain| (leaf first; the anchor last when |anchored|) satisfies it.
  // |anchored| tells that the chain was verified up to a code-signing anchor.
  bool IsSatisfiedBy(const std::vector<X509*>& chain, bool anchored) const;

 private:
  struct Clause;
  Requirement();

  std::vector<Clause> clauses_;
};

}  // namespace security

#endif  // PLATFORM_SECURITY_CODESIGN_REQUIREMENT_H_
