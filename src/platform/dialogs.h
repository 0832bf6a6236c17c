// The system's own file dialogs, for a page that is the program's window
// on this desktop but lives in a browser (the Windows app window): the
// browser cannot hand a page a folder's path or a place to write.
// Each call blocks its thread until the user answers; any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace ks {

// The folder chooser with `title`: the chosen folder's path, or empty text
// when the user cancelled.
Expected<std::string> chooseFolderDialog(std::string_view title);

// The save dialog with `title`, the file name proposed and one file type
// ("CSV (*.csv)", "*.csv"): the path chosen (overwriting was confirmed by
// the user in the dialog), or empty text when the user cancelled.
Expected<std::string> saveFileDialog(std::string_view defaultName, std::string_view title,
                                     std::string_view filterName, std::string_view filterPattern);

// The open dialog with `title` and one file type, for a file that exists:
// the path chosen, or empty text when the user cancelled.
Expected<std::string> openFileDialog(std::string_view title, std::string_view filterName,
                                     std::string_view filterPattern);

}  // namespace ks
