// Attributed texts, counted in UTF-16 units.
#include "platform/appkit/attributed_string.h"

#include <QString>

#include <algorithm>

namespace appkit {

// Counts the code units of the decoded QString, so a character outside the Basic Multilingual
// Plane counts as two: "é😀" gives 1 + 2 = 3.
uint64_t Utf16Length(const std::string& text) {
  return static_cast<uint64_t>(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size());
}

uint64_t AttributedString::length() const { return Utf16Length(text_); }

Range AttributedString::rangeOfString(const std::string& needle) const {
  if (needle.empty()) return Range{kNotFound, 0};
  const QString haystack = QString::fromStdString(text_);
  const QString wanted = QString::fromStdString(needle);
  // Searching the decoded QStrings returns a location and length in UTF-16 units, the same units
  // that length() and AddRun use.
  const qsizetype at = haystack.indexOf(wanted);
  if (at < 0) return Range{kNotFound, 0};
  return Range{static_cast<uint64_t>(at), static_cast<uint64_t>(wanted.size())};
}

void AttributedString::AddRun(Run run) {
  const uint64_t total = length();
  // A run that starts at or past the end is dropped, not moved; this check also keeps total -
  // location below from underflowing.
  if (run.range.location >= total) return;
  // Clips the tail: in a text of 10 units, {8, 5} becomes {8, 2}.
  run.range.length = std::min(run.range.length, total - run.range.location);
  if (run.range.length == 0) return;
  runs_.push_back(std::move(run));
}

void AttributedString::addForegroundColor(const Color& color, Range range) {
  Run run;
  run.range = range;
  run.foreground = color;
  AddRun(std::move(run));
}

void AttributedString::addUnderline(Range range) {
  Run run;
  run.range = range;
  run.underline = true;
  AddRun(std::move(run));
}

void AttributedString::addFont(const Font& font, Range range) {
  Run run;
  run.range = range;
  run.font = font;
  AddRun(std::move(run));
}

}  // namespace appkit
