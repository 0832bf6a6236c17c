// The Windows program's window: the page opened in an Edge app window (a
// browser window with no address bar or tabs, sized as the program's own
// window), else in the default browser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ks {

// Opens `url` in an app window of Microsoft Edge, whose profile (cookies,
// cache, window placement) lives in `profileFolder` so that it never mixes
// with the user's own browsing; without Edge, in the default browser.
// Returns once the browser was started (it lives on its own). On Windows
// only: elsewhere it fails, the page being shown by the program's own
// window there.
Expected<void> openAppWindow(std::string_view url, std::string_view profileFolder);

namespace browser_detail {

// One argument as the C runtime's (and CommandLineToArgvW's) parsing reads
// it back: unchanged when it has no space, tab or quote; otherwise in
// quotes, with each quote escaped and the backslashes before a quote (or
// the closing quote) doubled.
std::string quoteArgument(std::string_view arg);

// Edge's arguments for the app window, in order (no profile folder when
// `profileFolder` is empty).
std::vector<std::string> appWindowArguments(std::string_view url, std::string_view profileFolder);

// The whole command line: the program in quotes (a program path holds no
// quote), then each argument quoted as needed.
std::string commandLine(std::string_view program, const std::vector<std::string>& args);

// Where Edge may be, most likely first: the registered App Paths values
// (the current user's, then the machine's; either may be empty or quoted),
// then the usual install folders under the two Program Files folders.
std::vector<std::string> edgeCandidates(std::string_view userAppPath, std::string_view machineAppPath,
                                        std::string_view programFilesX86, std::string_view programFiles);

}  // namespace browser_detail
}  // namespace ks
