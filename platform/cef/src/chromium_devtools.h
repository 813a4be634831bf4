// The layer's own DevTools endpoint. Chromium keeps no port of its own (it is
// driven over its pipe); the browser still asks a loopback port for the page
// targets and points the built-in front end at a WebSocket address. This
// module serves both, narrowly:
//
// - the target list ("GET /json", "GET /json/list") on the port the browser
//   reserved, listening only while a DevTools view is asked for or open,
//   answered only to a peer socket of this very process (the
//   browser's own lookup) and with a loopback Host header, never a WebSocket;
// - per DevTools view, a WebSocket endpoint on a fresh loopback port whose
//   path carries a random token, accepting exactly one connection, from our
//   own user, with the front end's Origin, and closed when the view goes.
//
// The messages themselves are relayed to the pipe by the back end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::cef::devtools {

// One page as the target list shows it.
struct PageTarget {
  std::string id;  // opaque, ours; never Chromium's target id
  std::string url;
  std::string title;
};

// The Origin the built-in front end sends; nothing else may connect.
inline constexpr const char* kFrontEndOrigin = "devtools://devtools";

// The owner of the other end of the loopback TCP connection `fd`, read from
// the kernel's socket tables (/proc/net/tcp and tcp6). Nothing when the peer
// is not a local socket or is gone.
std::optional<uid_t> loopback_peer_uid(int fd);

// A front-end address: "devtools://devtools/..." with its "ws" query value
// split into host, port and path ("/devtools/page/ID").
struct FrontEndAddress {
  std::string host;
  uint16_t port = 0;
  std::string path;
};
std::optional<FrontEndAddress> parse_front_end_url(const std::string& url);
// The same address with its "ws" value replaced (everything else kept).
std::string with_ws_value(const std::string& url, const std::string& ws);

// A 128-bit random value as 32 lower-case hex digits.
std::string random_token();

// One view's WebSocket endpoint. Every method may be called from any thread.
class ViewEndpoint {
 public:
  virtual ~ViewEndpoint() = default;
  virtual uint16_t port() const = 0;
  virtual const std::string& path() const = 0;  // "/devtools/page/" + token
  // Queues a text message for the front end (dropped when not connected).
  virtual void send(std::string text) = 0;
  // Stops listening and ends the connection; on_closed follows if one was open.
  virtual void close() = 0;
};

struct ViewCallbacks {
  // A text message from the front end (the endpoint's thread).
  std::function<void(std::string)> on_message;
  // The one connection ended (the endpoint's thread; at most once).
  std::function<void()> on_closed;
};

// The endpoint thread ("cef-devtools") with the target-list port and the
// views' endpoints.
class Server {
 public:
  virtual ~Server() = default;
  // The target list is served on 127.0.0.1:list_port (0 for none), but
  // only between open_list and close_list: it lists every tab, so it
  // listens no longer than a DevTools view needs it. `list` runs on the
  // endpoint thread for every accepted request.
  static std::unique_ptr<Server> start(uint16_t list_port, std::function<std::vector<PageTarget>()> list);
  virtual uint16_t list_port() const = 0;
  // Any thread. False when the port cannot be had (taken, or none).
  virtual bool open_list() = 0;
  virtual void close_list() = 0;
  virtual bool list_open() const = 0;
  // A fresh endpoint on 127.0.0.1 with a random token; null on failure.
  virtual std::shared_ptr<ViewEndpoint> open_view(ViewCallbacks callbacks) = 0;
};

}  // namespace kelvarin::cef::devtools
