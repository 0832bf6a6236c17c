// What the application service needs of the desktop around it: a way to send
// events to the page, a callback for dropped files, the folder and save
// dialogs, the clipboard, the browser and quitting. The GTK window implements
// it; tests use a fake. The App calls it from several threads (page calls,
// the scan task, the progress reporter, the drop callback), so an
// implementation must accept calls from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ks {

// One file-type choice of a save dialog: "CSV (*.csv)" with "*.csv".
struct FileFilter {
  std::string Name;
  std::string Pattern;
};

// Receives the drop position (window pixels) and the dropped paths.
using DropHandler = std::function<void(int x, int y, const std::vector<std::string>& paths)>;

// What the desktop around the page can do, as the page is told (Info): a
// page in a browser that may sit on another machine (through a tunnel) gets
// none of the actions that would happen on the serving machine's desktop.
struct ShellTraits {
  bool NativeDialogs = true;  // pickFolder, saveFile and openFile show the system's dialogs
  bool CanReveal = true;      // showing a file in the file manager is seen by the user
  bool CanElevate = true;     // restarting with administrator rights can work
  bool DropsPaths = true;     // dropped files arrive with their paths
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends event `name` to the page with `values`: a JSON array holding the
  // event's values ("[]" for none).
  virtual void emit(std::string_view name, std::string values) = 0;

  // Registers the one handler for files dropped on the window.
  virtual void onDrop(DropHandler handler) = 0;

  // The folder-choice dialog; empty text when the user cancels.
  virtual Expected<std::string> pickFolder(std::string_view title) = 0;

  // The save dialog with a default file name, a title and one filter; the
  // chosen path, or empty text when the user cancels.
  virtual Expected<std::string> saveFile(std::string_view defaultName, std::string_view title,
                                         const FileFilter& filter) = 0;

  // The open dialog with a title and one filter, for a file that exists;
  // the chosen path, or empty text when the user cancels. A shell without
  // one says so.
  virtual Expected<std::string> openFile(std::string_view title, const FileFilter& filter) {
    (void)title, (void)filter;
    return fail("there is no open dialog here");
  }

  virtual Expected<void> copyText(std::string_view text) = 0;

  // Opens a web address in the default browser.
  virtual void openURL(std::string_view url) = 0;

  // Ends the program (the window closes; shutdown follows).
  virtual void quit() = 0;

  virtual ShellTraits traits() const { return {}; }
};

}  // namespace ks
