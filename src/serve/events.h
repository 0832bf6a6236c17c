// The App's events on their way to the pages of the loopback shell. Every
// open page (each browser tab holds one event stream) has its own queue, so
// each gets every event; the queue paces "progress" as the window does: a
// report waits while the one before it is still being sent, a newer report
// replaces a waiting one, and other events keep their order among all.
//
// PacedEvents is a plain value for one thread. EventHub and its Subscriber
// are thread-safe: the App publishes from any thread, each stream's
// writer waits on its own subscriber.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

// One event: its name and its values, a JSON array ("[]" for none).
struct PageEvent {
  std::string name;
  std::string values;
  bool operator==(const PageEvent&) const = default;
};

// The events waiting for one page, oldest first.
class PacedEvents {
 public:
  // Most events one page may fall behind by; a page that stops reading
  // for that long is dropped rather than followed without end.
  static constexpr size_t kMaxWaiting = 256;

  // Queues `e`. A progress report replaces a waiting one when nothing was
  // queued after it (a report never passes another event). False when the
  // queue is full: the event is not queued.
  bool push(PageEvent e);
  // The oldest waiting event, taken out of the queue; none when empty.
  std::optional<PageEvent> take();
  size_t size() const { return q_.size(); }

 private:
  std::deque<PageEvent> q_;
};

// The text of one server-sent event: "event: NAME\ndata: VALUES\n\n", every
// line of the values its own data line (JSON from the program's writer has
// none, but a line end must never end the event early).
std::string sseMessage(const PageEvent& e);

// One page's end of the hub.
class Subscriber {
 public:
  enum class Next { event, idle, closed };

  // Waits for the next event, at most `wait`: `event` with it in `out`,
  // `idle` when none came, `closed` once the hub closed or this page fell
  // too far behind (it then gets nothing more).
  Next next(PageEvent& out, std::chrono::milliseconds wait);

 private:
  friend class EventHub;
  void deliver(const PageEvent& e);
  void close();

  std::mutex mu_;
  std::condition_variable cv_;
  PacedEvents queue_;
  bool closed_ = false;
};

class EventHub {
 public:
  // Open pages at once; more are refused (each holds a server thread).
  static constexpr size_t kMaxSubscribers = 8;

  // A new page's queue, which gets every event published from now on while
  // the caller holds it; null when the hub is closed or full.
  std::shared_ptr<Subscriber> subscribe();
  // Hands the event to every page's queue.
  void publish(const PageEvent& e);
  // Closes every queue (their waits end) and refuses new pages.
  void close();
  // Pages now subscribed.
  size_t subscribers();

 private:
  void prune();  // under mu_

  std::mutex mu_;
  std::vector<std::weak_ptr<Subscriber>> subs_;
  bool closed_ = false;
};

}  // namespace ks
