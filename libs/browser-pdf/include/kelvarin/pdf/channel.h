#pragma once
// An unbounded first-in, first-out channel between threads. Senders may be
// copied; the receiver is one. A send fails once the receiver is gone; a
// receive reports the end once every sender is gone and the queue is empty.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kelvarin::pdf {

namespace detail {
template <typename T>
struct ChannelCore {
  std::mutex lock;  // guards everything below; any thread
  std::condition_variable ready;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // Never blocks; false when the receiver has gone (the value is dropped).
  bool send(T value) const {
    if (!core_) return false;
    {
      std::lock_guard guard(core_->lock);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }
  bool connected() const { return core_ != nullptr; }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard guard(core_->lock);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    {
      std::lock_guard guard(core_->lock);
      --core_->senders;
    }
    core_->ready.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class TryReceive { Value, Empty, Closed };

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    core_ = std::move(other.core_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next value; none once no sender is left and the queue is empty.
  std::optional<T> receive() {
    if (!core_) return std::nullopt;
    std::unique_lock guard(core_->lock);
    core_->ready.wait(guard, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (core_->queue.empty()) return std::nullopt;
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }

  // Never blocks.
  TryReceive try_receive(std::optional<T>& out) {
    out.reset();
    if (!core_) return TryReceive::Closed;
    std::lock_guard guard(core_->lock);
    if (core_->queue.empty()) return core_->senders == 0 ? TryReceive::Closed : TryReceive::Empty;
    out.emplace(std::move(core_->queue.front()));
    core_->queue.pop_front();
    return TryReceive::Value;
  }

 private:
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard guard(core_->lock);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);
    }
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace kelvarin::pdf
