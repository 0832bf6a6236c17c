#include "serve/events.h"

#include <algorithm>

namespace ks {

bool PacedEvents::push(PageEvent e) {
  if (e.name == "progress" && !q_.empty() && q_.back().name == "progress") {
    q_.back() = std::move(e);
    return true;
  }
  if (q_.size() >= kMaxWaiting) return false;
  q_.push_back(std::move(e));
  return true;
}

std::optional<PageEvent> PacedEvents::take() {
  if (q_.empty()) return std::nullopt;
  PageEvent e = std::move(q_.front());
  q_.pop_front();
  return e;
}

std::string sseMessage(const PageEvent& e) {
  std::string out = "event: ";
  out += e.name;
  out += '\n';
  // CR, LF and CRLF all end a line of an event stream.
  std::string_view v = e.values;
  while (true) {
    const size_t end = v.find_first_of("\r\n");
    out += "data: ";
    out.append(v.substr(0, end));
    out += '\n';
    if (end == std::string_view::npos) break;
    v.remove_prefix(end + (v.substr(end, 2) == "\r\n" ? 2 : 1));
  }
  out += '\n';
  return out;
}

Subscriber::Next Subscriber::next(PageEvent& out, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return closed_ || queue_.size() > 0; });
  if (closed_) return Next::closed;
  auto e = queue_.take();
  if (!e) return Next::idle;
  out = std::move(*e);
  return Next::event;
}

void Subscriber::deliver(const PageEvent& e) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  // A page this far behind is not waited for: its stream ends and the page
  // reconnects and asks for the state afresh.
  if (!queue_.push(e)) closed_ = true;
  cv_.notify_all();
}

void Subscriber::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

void EventHub::prune() {
  std::erase_if(subs_, [](const std::weak_ptr<Subscriber>& w) { return w.expired(); });
}

std::shared_ptr<Subscriber> EventHub::subscribe() {
  std::lock_guard lock(mu_);
  prune();
  if (closed_ || subs_.size() >= kMaxSubscribers) return nullptr;
  auto s = std::make_shared<Subscriber>();
  subs_.push_back(s);
  return s;
}

void EventHub::publish(const PageEvent& e) {
  // Delivered under the hub's lock, so every page sees the events in the
  // one order they were published in.
  std::lock_guard lock(mu_);
  for (const auto& w : subs_)
    if (auto s = w.lock()) s->deliver(e);
}

void EventHub::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (const auto& w : subs_)
    if (auto s = w.lock()) s->close();
  subs_.clear();
}

size_t EventHub::subscribers() {
  std::lock_guard lock(mu_);
  prune();
  return subs_.size();
}

}  // namespace ks
