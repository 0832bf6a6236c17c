// Linux's dialogs belong to its window (GTK, src/shell); a page in a
// browser there gets the in-page folder chooser and downloads instead.
#include "platform/dialogs.h"

namespace ks {

Expected<std::string> chooseFolderDialog(std::string_view) {
  return fail("there are no system dialogs here: type the folder's path");
}

Expected<std::string> saveFileDialog(std::string_view, std::string_view, std::string_view, std::string_view) {
  return fail("there are no system dialogs here: export the report as a download");
}

Expected<std::string> openFileDialog(std::string_view, std::string_view, std::string_view) {
  return fail("there are no system dialogs here: kestrune-scan -load FILE opens a saved scan");
}

}  // namespace ks
