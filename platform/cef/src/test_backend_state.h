// The scripted back end's own state, shared by its files: what the browser
// told it, the browsers it made, the UI-thread tasks it will run at the
// next pump, and its "cef-io" thread. `Impl::mu` guards every field but
// `io`; UI-thread tasks run on the thread that pumps, IO tasks on "cef-io".
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvarin/cef/test_backend.h"
#include "object.h"
#include "text.h"

namespace kelvarin::cef::testing {

using kelvarin::cef::add_ref;
using kelvarin::cef::LayerObject;
using kelvarin::cef::make_userfree;
using kelvarin::cef::release_ref;
using kelvarin::cef::u16;
using kelvarin::cef::u8;

// The host of an address ("a.test:8080" of "https://a.test:8080/x").
inline std::string host_of(std::string_view url) {
  auto p = url.find("://");
  if (p == std::string_view::npos) return std::string(url);
  url.remove_prefix(p + 3);
  auto end = url.find_first_of("/?#");
  return std::string(url.substr(0, end));
}

// Runs tasks on one named thread; callers wait for their task.
class IoThread {
 public:
  ~IoThread() { stop(); }
  void run_and_wait(std::function<void()> task) {
    start();
    std::promise<void> done;
    auto future = done.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back([&] {
        task();
        done.set_value();
      });
    }
    cv_.notify_one();
    future.wait();
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      if (!thread_.joinable()) return;
      stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
    stopping_ = false;
  }
  bool on_io_thread() const { return std::this_thread::get_id() == id_; }

 private:
  void start() {
    std::lock_guard lock(mu_);
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "cef-io");
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
          if (queue_.empty()) return;
          task = std::move(queue_.front());
          queue_.pop_front();
        }
        task();
      }
    });
    id_ = thread_.get_id();
  }
  std::mutex mu_;  // guards queue_, stopping_, thread_
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id id_;
};

struct TBrowser;

struct TestBackend::Impl : std::enable_shared_from_this<TestBackend::Impl> {
  struct BrowserState {
    BrowserRecord record;
    cef_client_t* client = nullptr;  // the reference CEF keeps until close
    TBrowser* browser = nullptr;     // the back end's own reference
    std::optional<SecuritySpec> security;
  };
  struct PendingImage {
    cef_download_image_callback_t* callback;
    std::string url;
  };
  struct PendingPdf {
    cef_pdf_print_callback_t* callback;
    std::string path;
  };

  mutable std::mutex mu;  // guards every field below but io
  std::vector<std::string> call_log;
  std::vector<std::string> callback_log;
  std::map<Ticket, int> answers;
  Ticket next_ticket = 1;
  InitRecord init;
  std::vector<std::string> switches;
  bool running = false;
  bool shut_down = false;
  bool defer_context = false;
  bool fail_init = false;
  bool fail_create = false;
  bool no_cookie_manager = false;
  std::string gone;  // why the engine's process went; "" while it runs
  std::map<int, BrowserState> browsers;
  int next_browser = 1;
  std::vector<std::pair<std::string, std::vector<Cookie>>> cookies;
  std::deque<std::function<void()>> ui_tasks;
  cef_app_t* app = nullptr;
  cef_browser_process_handler_t* process_handler = nullptr;
  std::vector<PendingImage> images;
  std::vector<PendingPdf> pdfs;
  IoThread io;

  void log(std::string line) {
    std::lock_guard lock(mu);
    call_log.push_back(std::move(line));
  }
  void log_answer(std::string line) {
    std::lock_guard lock(mu);
    callback_log.push_back(std::move(line));
  }
  void post(std::function<void()> task) {
    std::lock_guard lock(mu);
    ui_tasks.push_back(std::move(task));
  }
  Ticket new_ticket() {
    std::lock_guard lock(mu);
    return next_ticket++;
  }
  void set_answer(Ticket t, int value) {
    std::lock_guard lock(mu);
    answers[t] = value;
  }
  void with_record(int id, const std::function<void(BrowserRecord&)>& f) {
    std::lock_guard lock(mu);
    auto it = browsers.find(id);
    if (it != browsers.end()) f(it->second.record);
  }

  void run_ui() {
    for (int guard = 0; guard < 100000; ++guard) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu);
        if (ui_tasks.empty()) return;
        task = std::move(ui_tasks.front());
        ui_tasks.pop_front();
      }
      task();
    }
  }

  cef_browser_t* browser_arg(int id);
  cef_client_t* client_of(int id) {
    std::lock_guard lock(mu);
    auto it = browsers.find(id);
    if (it == browsers.end() || it->second.record.closed) return nullptr;
    return add_ref(it->second.client);
  }

  // Calls `f` with the handler a client getter gives, then releases both.
  template <auto Getter, class F>
  void with_handler(int id, F&& f) {
    call_client_handler<Getter>(client_of(id), std::forward<F>(f));
  }

  void finish_close(int id);
  void query_view(int id);
};

// A ticket the browser's handler (of that client getter) answers on the UI
// thread: `ask(handler, ticket)` calls it and sets the answer.
template <auto Getter, class Ask>
Ticket ask_handler(const std::shared_ptr<TestBackend::Impl>& impl, int id, Ask ask) {
  Ticket t = impl->new_ticket();
  impl->post([impl, id, t, ask] { impl->with_handler<Getter>(id, [&](auto* h) { ask(h, t); }); });
  return t;
}

using Impl = TestBackend::Impl;

}  // namespace kelvarin::cef::testing
