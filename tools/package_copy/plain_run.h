// How the installer tells its copy tool that it runs as a plain child, with the installer's own
// rights, rather than through the authorization path: a variable in the tool's environment.
//
// A run through the authorization path always gets a clean environment (pkexec clears it, and a
// direct privileged run starts with an empty one), so the variable never reaches a tool that was
// given rights, and nothing a caller of that path passes can switch its verification off.
#ifndef TOOLS_PACKAGE_COPY_PLAIN_RUN_H_
#define TOOLS_PACKAGE_COPY_PLAIN_RUN_H_

namespace package_copy {

inline constexpr char kPlainRunVariable[] = "KELVO_PACKAGE_COPY_PLAIN_RUN";
inline constexpr char kPlainRunValue[] = "1";

}  // namespace package_copy

#endif  // TOOLS_PACKAGE_COPY_PLAIN_RUN_H_
