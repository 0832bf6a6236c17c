// Linux shows the page in the program's own window (or, with -serve, in a
// browser the user opens): there is no app window to open.
#include "platform/browser.h"

namespace ks {

Expected<void> openAppWindow(std::string_view, std::string_view) {
  return fail("the app window is the Windows program's: on Linux the program opens its own window");
}

}  // namespace ks
