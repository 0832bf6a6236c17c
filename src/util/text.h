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

// Length of the well-formed UTF-8 sequence at the start of `s` (shortest
// form, no surrogates, at most U+10FFFF) and, when `cp` is given, its code
// point; 0 when `s` is empty or starts with a byte that begins no such
// sequence. The one UTF-8 decoder of the program: every writer that must
// emit valid UTF-8 judges bytes with it.
size_t decodeUtf8(std::string_view s, char32_t* cp = nullptr);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF; callers
// have already replaced surrogates). The one UTF-8 encoder of the program.
void appendUtf8(std::string& out, char32_t cp);

// Length of `s` without a multi-byte sequence cut short at its end: the
// part a writer that converts as it goes can convert now, keeping the rest
// until the bytes that complete it arrive.
size_t wholeUtf8Prefix(std::string_view s);

// Whether `s` is well-formed UTF-8 throughout.
bool isValidUtf8(std::string_view s);

// `s` with each byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD, one replacement per byte (file names on Linux are
// just bytes; a report that declares UTF-8 must hold only UTF-8).
std::string replaceInvalidUtf8(std::string_view s);

// `s` made safe to print on a terminal: line feed, carriage return and tab
// as \n, \r and \t, other control characters (C0, DEL and the C1 range
// U+0080 to U+009F) and bytes that are not UTF-8 as \xNN; everything else,
// backslashes included, as it is. A name can then neither move the cursor,
// recolour the screen nor fake a line of its own.
std::string terminalText(std::string_view s);

// The columns `s` takes on a terminal: two for wide characters (CJK, most
// emoji), none for combining marks and control characters, one for the
// rest and for each byte that is not UTF-8.
size_t terminalColumns(std::string_view s);

// `s` cut in the middle to at most `columns` terminal columns: its start,
// "…" and its end, the end keeping at least the last name after `sep` (with
// a trailing separator) when that fits, else as much of its end as fits.
// `s` as it is when it fits; never splits a character. (The page's midCut
// cuts by the same rule, by pixels, but keeps a last name too long for the
// room whole: a terminal line must not wrap.)
std::string cutMiddle(std::string_view s, size_t columns, char sep);

}  // namespace ks
