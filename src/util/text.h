// Text helpers shared by every layer. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace ks {

// Unicode lower-casing of UTF-8 text, code point by code point. Bytes that
// are not valid UTF-8 (file names on Linux are just bytes) pass unchanged.
std::string lowerUtf8(std::string_view s);

// The text double-quoted for a message, the way Go's %q shows it: '"' and
// '\' backslashed, C escapes for control characters, \xHH for bytes that are
// not UTF-8, \uHHHH or \UHHHHHHHH for other unprintable characters.
std::string quoteText(std::string_view s);

}  // namespace ks
