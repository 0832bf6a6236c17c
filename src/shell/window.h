// The desktop window: a GTK 3 window holding a WebKitGTK web view that shows
// the embedded page and connects it to the App through the bridge. Runs on
// the thread that calls it (the process's main thread) until the window
// closes.
#pragma once

#include <string>

#include "app/app.h"
#include "util/error.h"

namespace ks {

struct WindowOptions {
  // Lets WebKitWebDriver drive the window (tests only; see README).
  bool automation = false;
};

// Opens the window, calls app.startup before the page loads, runs the GTK
// main loop until the window is closed (or the page asks to quit), then calls
// app.shutdown. Fails without starting anything when there is no display.
Expected<void> runWindow(App& app, const WindowOptions& options);

}  // namespace ks
