// How the installer tells its copy tool that it runs as a plain child, with the installer's own
// rights, rather than through the authorization path: a variable in the tool's environment,
// whose value also says whether the installer was told to skip its signature checks.
//
// A run through the authorization path always gets a clean environment (pkexec clears it, and a
// direct privileged run starts with an empty one), so the variable never reaches a tool that was
// given rights, and nothing a caller of that path passes can switch its verification off. A
// plain child that is root gets the variable only from an installer that is root itself, which
// always sets it, so a value in the installer's own environment never gets through.
#ifndef TOOLS_PACKAGE_COPY_PLAIN_RUN_H_
#define TOOLS_PACKAGE_COPY_PLAIN_RUN_H_

namespace package_copy {

inline constexpr char kPlainRunVariable[] = "KELVO_PACKAGE_COPY_PLAIN_RUN";
// A plain run that checks the copy's signatures when it is root.
inline constexpr char kPlainRunValue[] = "1";
// A plain run of an installer whose signature checks are skipped: the copy checks none either.
inline constexpr char kPlainRunSkippingSignatureCheckValue[] = "skip-signature-check";

}  // namespace package_copy

#endif  // TOOLS_PACKAGE_COPY_PLAIN_RUN_H_
