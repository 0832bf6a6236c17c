// The bridge between the page and the App: one entry point that takes a
// method name and the JSON array of its positional arguments, and returns the
// method's result as JSON text or the error's message. The shell hands every
// page call to it; nothing else of the App is reachable from the page.
//
// Results: records are JSON objects with their fields under their own names
// in their declared order, 64-bit integers are numbers, an absent record is
// null and an empty or absent list is null (the page treats null as an empty
// list); a treemap box leaves out "Kids" when it has none. A method without
// a result answers null. Text that is not valid UTF-8 (file names may hold
// any bytes) has each stray byte replaced by U+FFFD.
//
// Hostile calls (unknown method, wrong argument count or types, IDs out of
// range, over-long texts, arguments that are not a JSON array) fail with a
// clear message and change nothing. Thread-safe: calls may overlap, as the
// App allows.
#pragma once

#include <vector>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/app.h"
#include "util/error.h"

namespace ks {

// Largest argument array accepted, and the longest text argument.
inline constexpr size_t kMaxArgsJSON = 1 << 20;
inline constexpr size_t kMaxArgText = 32 << 10;

// Calls `method` of `app` with `args`, a JSON array; the result as JSON text.
Expected<std::string> callMethod(App& app, std::string_view method, std::string_view args);

// The payload of a "progress" event: a JSON array holding one progressEvent,
// with at most `maxLive` entries of the live list (the largest).
std::string progressJSON(const Progress& p, size_t maxLive = SIZE_MAX);

// A JSON array of texts, the payload of "failed" and "dropped".
std::string jsonStrings(std::initializer_list<std::string_view> values);

// The names of every method the page may call, from the table of the
// service's methods, in alphabetical order.
std::vector<std::string_view> bridgeMethods();

}  // namespace ks
