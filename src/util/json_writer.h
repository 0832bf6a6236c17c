// The program's one JSON writer: values are written in order, straight into
// one string, compact (the bridge's answers and events, the saved scans) or
// indented (the JSON summary). Records keep their fields in the order they
// are written; an empty or absent list is written as null by list().
//
// A writer belongs to one thread; appendJSONString is a pure function.
#pragma once

#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

// Appends `s` as a JSON string literal. Besides quotes, backslashes and
// control characters, '<', '>', '&', U+2028 and U+2029 are written as \u
// escapes, so the text is safe inside HTML too; bytes that are not valid
// UTF-8 become U+FFFD, one per byte.
void appendJSONString(std::string& out, std::string_view s);

class JsonWriter {
 public:
  enum class Layout {
    Compact,   // no white space at all
    Indented,  // each member or element on its own line, two spaces per
               // level, "key": value; empty containers as {} and []
  };

  explicit JsonWriter(Layout layout = Layout::Compact) : indent_(layout == Layout::Indented) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  // Keys are the program's own field names: plain ASCII with nothing to
  // escape, written as they are.
  void key(std::string_view k) {
    item();
    out_ += '"';
    out_.append(k);
    if (indent_) {
      out_.append("\": ", 3);
    } else {
      out_.append("\":", 2);
    }
    afterKey_ = true;
  }
  // A key that is text from disk (a path, a name): escaped like any string.
  void textKey(std::string_view k) {
    item();
    appendJSONString(out_, k);
    out_.append(indent_ ? ": " : ":");
    afterKey_ = true;
  }
  void str(std::string_view s) {
    value();
    appendJSONString(out_, s);
  }
  void num(int64_t n) {
    value();
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out_.append(buf, static_cast<size_t>(end - buf));
  }
  void boolean(bool b) {
    value();
    if (b) {
      out_.append("true", 4);
    } else {
      out_.append("false", 5);
    }
  }
  void null() {
    value();
    out_.append("null", 4);
  }

  // key: value shorthands. A string literal must not become a bool.
  void field(std::string_view k, std::string_view s) { key(k), str(s); }
  void field(std::string_view k, const char* s) { key(k), str(s); }
  void field(std::string_view k, int64_t n) { key(k), num(n); }
  void field(std::string_view k, bool b) { key(k), boolean(b); }

  // The items as an array, each written by `each(item)`, or null for none.
  template <class Range, class Each>
  void list(const Range& items, Each&& each) {
    if (std::empty(items)) {
      null();
      return;
    }
    beginArray();
    for (const auto& x : items) each(x);
    endArray();
  }

  // Room for `bytes` more of output.
  void reserve(size_t bytes) { out_.reserve(out_.size() + bytes); }
  // The document written so far; the writer is empty afterwards.
  std::string take() { return std::move(out_); }
  // For a long document written out in pieces: what was written since the
  // last call, handed to `sink`, then forgotten. The open containers stay
  // open, so writing goes on where it stopped.
  template <class Sink>
  void drain(Sink&& sink) {
    sink(std::string_view(out_));
    out_.clear();
  }
  size_t pending() const { return out_.size(); }

 private:
  // Before a value: after a key nothing, else it is an array element (or
  // the document itself).
  void value() {
    if (afterKey_) {
      afterKey_ = false;
    } else if (!empty_.empty()) {
      item();
    }
  }
  // Before a member or an array element: the comma after the one before,
  // and in the indented layout its own line.
  void item() {
    if (!empty_.back()) out_ += ',';
    empty_.back() = 0;
    if (indent_) newline();
  }
  void open(char c) {
    value();
    out_ += c;
    empty_.push_back(1);
  }
  void close(char c) {
    const bool any = !empty_.back();
    empty_.pop_back();
    if (indent_ && any) newline();
    out_ += c;
  }
  void newline() {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }

  std::string out_;
  std::vector<char> empty_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
  bool indent_;
};

}  // namespace ks
