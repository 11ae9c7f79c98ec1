/*
 * Parses a small code-requirement language and checks a certificate chain against it. Tokenize
 * splits the text, and CreateWithString reads clauses joined by "and": anchor apple generic,
 * certificate N[field.OID] exists, or certificate N[subject.OU] = "text". IsSatisfiedBy requires
 * every clause. The anchor clause only consults the caller's |anchored| flag; each other clause
 * looks up one certificate by index, with leaf as 0 and root as the last.
 */
#include "platform/security/codesign/requirement.h"

#include <cctype>
#include <optional>

#include <openssl/objects.h>

namespace security {

namespace {

// Stands for root. CertificateAt maps it to the chain's last certificate; parsed indices are never
// negative.
constexpr int kRootIndex = -1;

// Splits a requirement text into words, quoted strings and the punctuation "[", "]", "=".
// Quoted strings keep their leading quote so that they cannot be mistaken for words.
bool Tokenize(std::string_view text, std::vector<std::string>* tokens) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '[' || c == ']' || c == '=') {
      tokens->emplace_back(1, c);
      ++i;
    } else if (c == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string_view::npos)
        return false;
      tokens->push_back(std::string(text.substr(i, end - i)));
      i = end + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_') {
      size_t start = i;
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                                 text[i] == '.' || text[i] == '_')) {
        ++i;
      }
      tokens->push_back(std::string(text.substr(start, i - start)));
    } else {
      return false;
    }
  }
  return true;
}

std::optional<int> ParseCertificateIndex(const std::string& token) {
  if (token == "leaf")
    return 0;
  if (token == "root")
    return kRootIndex;
  // At most two digits, so explicit indices run from 0 to 99.
  if (token.empty() || token.size() > 2)
    return std::nullopt;
  int index = 0;
  for (char c : token) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return std::nullopt;
    index = index * 10 + (c - '0');
  }
  return index;
}

X509* CertificateAt(const std::vector<X509*>& chain, int index) {
  if (chain.empty())
    return nullptr;
  if (index == kRootIndex)
    return chain.back();
  // An index beyond the chain yields null, which fails the clause rather than being clamped.
  return static_cast<size_t>(index) < chain.size() ? chain[index] : nullptr;
}

bool HasOrganizationalUnit(X509* certificate, const std::string& value) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  // Walks every OU entry of the subject, and a match on any one is enough. Entries that cannot be
  // converted to UTF-8 are skipped.
  for (int i = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, i)) {
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
      continue;
    bool equal = std::string_view(reinterpret_cast<char*>(utf8), length) == value;
    OPENSSL_free(utf8);
    if (equal)
      return true;
  }
  return false;
}

}  // namespace

struct Requirement::Clause {
  enum class Kind { kAnchorAppleGeneric, kFieldExists, kSubjectOUEquals };
  Kind kind;
  int certificate_index = 0;
  ASN1_OBJECT* oid = nullptr;  // Owned; kFieldExists only.
  std::string value;           // kSubjectOUEquals only.
};

Requirement::Requirement() = default;

// Only kFieldExists clauses set an oid; the others stay null, which ASN1_OBJECT_free accepts.
Requirement::~Requirement() {
  for (Clause& clause : clauses_)
    ASN1_OBJECT_free(clause.oid);
}

std::unique_ptr<Requirement> Requirement::CreateWithString(std::string_view text) {
  std::vector<std::string> tokens;
  if (!Tokenize(text, &tokens) || tokens.empty())
    return nullptr;
  std::unique_ptr<Requirement> requirement(new Requirement());
  size_t i = 0;
  auto next_is = [&](std::string_view expected) {
    if (i < tokens.size() && tokens[i] == expected) {
      ++i;
      return true;
    }
    return false;
  };
  // Grammar: clause ("and" clause)*. Any stray token, trailing "and" or unknown keyword makes the
  // whole text fail with null.
  while (true) {
    Clause clause;
    if (next_is("anchor")) {
      if (!next_is("apple") || !next_is("generic"))
        return nullptr;
      clause.kind = Clause::Kind::kAnchorAppleGeneric;
    } else if (next_is("certificate")) {
      if (i >= tokens.size())
        return nullptr;
      std::optional<int> index = ParseCertificateIndex(tokens[i++]);
      if (!index || !next_is("[") || i >= tokens.size())
        return nullptr;
      const std::string& key = tokens[i++];
      if (!next_is("]"))
        return nullptr;
      clause.certificate_index = *index;
      constexpr std::string_view kFieldPrefix = "field.";
      if (key.starts_with(kFieldPrefix)) {
        if (!next_is("exists"))
          return nullptr;
        clause.kind = Clause::Kind::kFieldExists;
        // Only dotted numbers: a name would let the text depend on OpenSSL's object table.
        std::string oid = key.substr(kFieldPrefix.size());
        clause.oid = OBJ_txt2obj(oid.c_str(), /*no_name=*/1);
        if (!clause.oid)
          return nullptr;
      } else if (key == "subject.OU") {
        if (!next_is("=") || i >= tokens.size() || !tokens[i].starts_with('"'))
          return nullptr;
        clause.kind = Clause::Kind::kSubjectOUEquals;
        // Drops the kept opening quote, leaving the bare text to compare with each OU.
        clause.value = tokens[i++].substr(1);
      } else {
        return nullptr;
      }
    } else {
      return nullptr;
    }
    requirement->clauses_.push_back(std::move(clause));
    if (i == tokens.size())
      return requirement;
    if (!next_is("and"))
      return nullptr;
  }
}

bool Requirement::IsSatisfiedBy(const std::vector<X509*>& chain, bool anchored) const {
  for (const Clause& clause : clauses_) {
    // Only the anchor clause ignores the chain; it passes just when the caller found the chain
    // anchored.
    if (clause.kind == Clause::Kind::kAnchorAppleGeneric) {
      if (!anchored)
        return false;
      continue;
    }
    X509* certificate = CertificateAt(chain, clause.certificate_index);
    if (!certificate)
      return false;
    if (clause.kind == Clause::Kind::kFieldExists) {
      // Only presence is checked: the extension's value and criticality are not looked at.
      if (X509_get_ext_by_OBJ(certificate, clause.oid, -1) < 0)
        return false;
    } else if (!HasOrganizationalUnit(certificate, clause.value)) {
      return false;
    }
  }
  return true;
}

}  // namespace security
