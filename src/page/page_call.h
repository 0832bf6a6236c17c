// The message a page sends to call a method of the service, the same in
// both shells: {"method": "Children", "args": [0]}. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace ks {

// One call from the page.
struct PageCall {
  std::string method;
  std::string args;  // the JSON array of arguments, as text ("[]" when absent)
};

// Reads the page's message: a JSON object with a text "method" and an
// optional array "args". Anything else fails with a message for the page
// ("bad call: …").
Expected<PageCall> parsePageCall(std::string_view message);

}  // namespace ks
