// kelvo_codesign: makes test signing identities and signs bundles and files with them.
//
//   kelvo_codesign pki DIR TEAM     writes DIR/anchors.pem, DIR/team.pem, DIR/other_team.pem
//   kelvo_codesign sign IDENTITY PATH   signs a bundle (a directory) or a file; IDENTITY "-" is
//                                      an ad-hoc signature
#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/signing/code_signer.h"

namespace {

int MakePki(const std::filesystem::path& dir, const std::string& team) {
  std::unique_ptr<signing::TestPki> pki = signing::TestPki::Create();
  std::string other_team = team == "OTHERTEAM9" ? "OTHERTEAM8" : "OTHERTEAM9";
  signing::LeafOptions options;
  options.organizational_unit = team;
  signing::Identity ours = pki->IssueLeaf(options);
  options.organizational_unit = other_team;
  signing::Identity theirs = pki->IssueLeaf(options);
  if (!pki->WriteAnchors(dir / "anchors.pem") || !ours.WritePem(dir / "team.pem") ||
      !theirs.WritePem(dir / "other_team.pem")) {
    std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

int SignPath(const std::string& identity_path, const std::filesystem::path& path) {
  signing::Identity identity;
  bool ad_hoc = identity_path == "-";
  if (!ad_hoc && !identity.ReadPem(identity_path)) {
    std::fprintf(stderr, "cannot read identity %s\n", identity_path.c_str());
    return 1;
  }
  const signing::Identity* signer = ad_hoc ? nullptr : &identity;
  bool ok = std::filesystem::is_directory(path) ? signing::SignBundle(path, signer)
                                                 : signing::SignFile(path, signer);
  if (!ok) {
    std::fprintf(stderr, "cannot sign %s\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "pki")
    return MakePki(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "sign")
    return SignPath(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s pki DIR TEAM | sign IDENTITY|- PATH\n", argv[0]);
  return 2;
}
