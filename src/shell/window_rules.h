// The decisions of the desktop window that need no GTK, apart so that tests
// check them directly: the script that delivers an event, which navigations
// are allowed, where the page's storage lives, the fatal log line and the
// test-automation switch (reading a page call is page/page_call.h's, which
// both shells share). Pure functions; any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "page/page_call.h"
#include "util/error.h"

namespace ks {

// The script that hands event `name` with its JSON array `values` to the
// page's handler, when the page has installed one.
std::string eventScript(std::string_view name, std::string_view values);

// Whether the web view may navigate to `uri`: only within the app's origin
// (and the blank page). Dropped files (file:) and web links are refused.
bool allowNavigation(std::string_view uri);

// The folder of the page's local storage: $XDG_DATA_HOME (else
// $HOME/.local/share) + /kestrune-scan/webdata. Empty when neither is set.
std::string webDataDir(const char* xdgDataHome, const char* home);

// "2025/03/05 14:07:09 message\n" in local time, the message's control
// characters escaped for the terminal.
std::string fatalLine(std::time_t when, std::string_view message);

// Why the window could not be opened, and when the arguments name one
// folder, how to scan it without a window: "cannot open the window: no
// display ...; to scan without a window: kestrune-scan -scan '/my dir'"
// (for "-load FILE", how to report on the saved scan without one).
std::string noWindowMessage(std::string_view why, const std::vector<std::string>& args);

// The environment variable that lets WebDriver tests drive the window, and
// the flag WebKitWebDriver adds to the program's arguments.
inline constexpr std::string_view kAutomationEnv = "KS_WEBDRIVER_AUTOMATION";
inline constexpr std::string_view kAutomationFlag = "--automation";

// When `envValue` is "1", removes the automation flag from `args` and
// returns true; otherwise leaves `args` alone (the flag then selects the
// command line like any other option) and returns false.
bool takeAutomation(std::vector<std::string>& args, const char* envValue);

}  // namespace ks
