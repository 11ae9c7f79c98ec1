// Strings files: the "key" = "value"; tables of localized texts that bundles carry
// (Localizable.strings and other tables in a localization folder).
//
// The text is UTF-8, or UTF-16 in either byte order when it starts with the byte-order mark (a
// UTF-8 one is skipped too). Entries are
//     "key" = "value";   key = value;   "key";   (the last one maps the key to itself)
// where either side is quoted with " or ' or is an unquoted run of ASCII letters, digits and
// _ $ / : . - ; /* */ and // comments and white space may stand between the parts. Quoted texts
// take the escapes \n \t \r \a \b \f \v, \" \' \\ (any other character after a backslash
// stands for itself), \Uxxxx or \uxxxx (up to four hexadecimal digits; a surrogate pair makes
// one character) and up to three octal digits (an ASCII character; above 0177 the replacement
// character, the legacy character set being unsupported). A later entry for a key replaces an
// earlier one. Anything else makes the whole file unreadable: no half tables.
#ifndef PLATFORM_FOUNDATION_STRINGS_FILE_H_
#define PLATFORM_FOUNDATION_STRINGS_FILE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

// Keys and values in UTF-8.
using StringsTable = std::map<std::string, std::string>;

// The table in |data|, the bytes of a strings file; none when they cannot be parsed, with
// |error| (when given) saying why and where.
std::optional<StringsTable> ParseStringsFile(std::string_view data, std::string* error = nullptr);

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_STRINGS_FILE_H_
