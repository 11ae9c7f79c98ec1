// The process command line.
#include "platform/base/command_line.h"

#include <memory>
#include <mutex>

#include "platform/base/logging.h"

namespace base {
namespace {

// Allocated once and never freed, so it stays usable during static destruction.
std::unique_ptr<CommandLine>& CurrentSlot() {
  static std::unique_ptr<CommandLine>* slot = new std::unique_ptr<CommandLine>();
  return *slot;
}

}  // namespace

CommandLine::CommandLine(std::vector<std::string> argv) : argv_(std::move(argv)) {
  // An empty argv still gets an empty program entry, so argv_[0] is always valid for GetProgram.
  if (argv_.empty()) argv_.emplace_back();
  bool switches_done = false;
  for (size_t i = 1; i < argv_.size(); ++i) {
    std::string_view arg = argv_[i];
    // Only the first lone "--" ends the switches; it is dropped, and a later one is kept as an
    // argument.
    if (!switches_done && arg == "--") {
      switches_done = true;
      continue;
    }
    // A lone "-" and anything without a leading dash are arguments.
    if (switches_done || arg.size() < 2 || arg[0] != '-') {
      args_.emplace_back(arg);
      continue;
    }
    // One or two dashes are stripped, so "-x" and "--x" name the same switch.
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (arg.empty()) {
      args_.emplace_back(argv_[i]);
      continue;
    }
    // Splits at the first '=': "--a=b=c" gives name "a" and value "b=c", "--a" an empty value; a
    // repeated name overwrites the earlier value.
    size_t eq = arg.find('=');
    std::string name(arg.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : std::string(arg.substr(eq + 1));
    switches_[name] = std::move(value);
  }
}

bool CommandLine::Init(int argc, const char* const* argv) {
  auto& slot = CurrentSlot();
  // A second call keeps the first command line.
  if (slot) return false;
  std::vector<std::string> args;
  // Null entries become empty strings.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  slot = std::make_unique<CommandLine>(std::move(args));
  return true;
}

CommandLine* CommandLine::ForCurrentProcess() {
  auto& slot = CurrentSlot();
  CHECK(slot) << "The command line is not initialised.";
  return slot.get();
}

bool CommandLine::InitializedForCurrentProcess() { return CurrentSlot() != nullptr; }

void CommandLine::ResetForTesting(std::vector<std::string> argv) {
  CurrentSlot() = std::make_unique<CommandLine>(std::move(argv));
}

bool CommandLine::HasSwitch(std::string_view name) const {
  // The transparent comparator lets a string_view be looked up without building a std::string.
  return switches_.find(name) != switches_.end();
}

std::string CommandLine::GetSwitchValueRaw(std::string_view name) const {
  auto it = switches_.find(name);
  return it == switches_.end() ? std::string() : it->second;
}

std::string CommandLine::GetSwitchValueASCII(std::string_view name) const {
  std::string value = GetSwitchValueRaw(name);
  // One byte at or above 0x80 empties the whole value rather than being stripped.
  return IsStringASCII(value) ? value : std::string();
}

std::string CommandLine::GetSwitchValueUTF8(std::string_view name) const {
  std::string value = GetSwitchValueRaw(name);
  return IsStringUTF8(value) ? value : std::string();
}

const std::string& CommandLine::GetProgram() const { return argv_[0]; }

std::string CommandLine::GetCommandLineString() const {
  std::string text;
  for (size_t i = 0; i < argv_.size(); ++i) {
    if (i) text += ' ';
    text += argv_[i];
  }
  return text;
}

std::string CommandLine::GetArgumentsString() const {
  std::string text;
  for (size_t i = 1; i < argv_.size(); ++i) {
    if (i > 1) text += ' ';
    text += argv_[i];
  }
  return text;
}

bool IsStringASCII(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool IsStringUTF8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = text[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    // The lead byte's high bits give the length and its low bits start the code point; a stray
    // continuation byte or a lead of 0xF8 and up is refused.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = text[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin[len] is the smallest code point needing len bytes, so "\xC0\x80", which decodes to 0,
    // is refused as overlong.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace base
