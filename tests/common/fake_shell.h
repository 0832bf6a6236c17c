// A stand-in for the desktop window: records the events the App emits and
// answers its dialogs with canned replies. Progress events can be held at a
// gate, which keeps a scan running (the scan waits for its reporter) until
// the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.h"

namespace ks {

class fakeShell : public Shell {
 public:
  struct event {
    std::string name;
    std::string values;
  };

  // Canned answers.
  Expected<std::string> folderAnswer = std::string();
  Expected<std::string> saveAnswer = std::string();
  Expected<std::string> openAnswer = std::string();
  Expected<void> copyAnswer = {};

  // What the App asked for.
  std::string pickTitle, saveName, saveTitle, openTitle, copied, url;
  FileFilter saveFilter, openFilter;
  int quits = 0;
  DropHandler drop;

  void emit(std::string_view name, std::string values) override {
    std::unique_lock lock(mu_);
    if (name == "progress" && !open_) {
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    }
    events_.push_back({std::string(name), std::move(values)});
    cv_.notify_all();
  }
  void onDrop(DropHandler handler) override { drop = std::move(handler); }
  Expected<std::string> pickFolder(std::string_view title) override {
    pickTitle = title;
    return folderAnswer;
  }
  Expected<std::string> saveFile(std::string_view name, std::string_view title, const FileFilter& filter) override {
    saveName = name;
    saveTitle = title;
    saveFilter = filter;
    return saveAnswer;
  }
  Expected<std::string> openFile(std::string_view title, const FileFilter& filter) override {
    openTitle = title;
    openFilter = filter;
    return openAnswer;
  }
  Expected<void> copyText(std::string_view text) override {
    if (copyAnswer) copied = text;
    return copyAnswer;
  }
  void openURL(std::string_view u) override { url = u; }
  void quit() override { ++quits; }

  // Holds progress events (and with them the scan) until open() is called.
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

  // Waits until a progress event is waiting at the closed gate.
  bool waitHeld(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return held_; });
  }

  // Waits for the first event named `name` (or `orName`) after the first
  // `skip` events; its index, or -1 on time-out.
  int waitFor(std::string_view name, size_t skip = 0, std::chrono::seconds limit = std::chrono::seconds(60),
              std::string_view orName = {}) {
    std::unique_lock lock(mu_);
    int found = -1;
    cv_.wait_for(lock, limit, [&] {
      for (size_t i = skip; i < events_.size(); ++i) {
        if (events_[i].name == name || (!orName.empty() && events_[i].name == orName)) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<event> events_;
  bool open_ = true;
  bool held_ = false;
};

}  // namespace ks
