/*
 * Checks the page's JSON text and splits it into a method name and re-serialized arguments, whose
 * elements are not checked here.
 */
#include "page/page_call.h"

#include <nlohmann/json.hpp>

namespace ks {

Expected<PageCall> parsePageCall(std::string_view message) {
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  nlohmann::json msg = nlohmann::json::parse(message, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return fail("bad call: not a JSON object");
  auto method = msg.find("method");
  if (method == msg.end() || !method->is_string()) return fail("bad call: no method name");
  PageCall call{method->get<std::string>(), "[]"};
  auto args = msg.find("args");
  if (args != msg.end() && !args->is_null()) {
    if (!args->is_array()) return fail("bad call: args is not an array");
    call.args = args->dump();
  }
  return call;
}

}  // namespace ks
