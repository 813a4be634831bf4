// Images for the browser (favicons and others): fetched by the browser
// outside the page, decoded and chosen by size, and handed to the engine's
// callback on the UI thread.

#include "chromium_browser.h"
#include "chromium_picture.h"
#include "text.h"

namespace kelvarin::cef::chromium {
namespace {

// How long the image page stays without a fetch: a page's load asks for
// its icons within moments, so a burst of tabs shares one page.
constexpr std::chrono::milliseconds kImagePageIdle{5000};

// The bytes of a data: address (base64 or percent-encoded).
std::optional<std::vector<uint8_t>> data_url_bytes(const std::string& url) {
  auto comma = url.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::string meta = lower(url.substr(5, comma - 5)), body = url.substr(comma + 1);
  std::string decoded;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '%' && i + 2 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(body[i + 2]))) {
      decoded.push_back(static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(body[i]);
    }
  }
  if (meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0) {
    std::string clean;
    for (char ch : decoded)
      if (!std::isspace(static_cast<unsigned char>(ch))) clean.push_back(ch);
    return decode_base64(clean);
  }
  return std::vector<uint8_t>(decoded.begin(), decoded.end());
}

}  // namespace

// Fetched by the browser outside the page, so the page's own rules (its
// content security policy) cannot stop it; a favicon goes without cookies.
void Core::download_image([[maybe_unused]] const std::shared_ptr<Tab>& tab, const std::string& url, bool is_favicon,
                          uint32_t max_size, bool bypass_cache, cef_download_image_callback_t* callback) {
  std::weak_ptr<Core> weak = weak_from_this();
  // Any thread: the pictures are decoded on the work thread, the engine
  // hears on the UI thread.
  auto finish = [weak, url, callback, max_size](int status, std::optional<std::vector<uint8_t>> bytes) {
    auto c = weak.lock();
    if (!c) {
      release_ref(callback);
      return;
    }
    c->post_work([weak, url, callback, max_size, status, bytes = std::move(bytes)] {
      std::optional<BgraImage> image;
      if (bytes) image = choose_picture(decode_pictures(bytes->data(), bytes->size()), max_size);
      auto c = weak.lock();
      if (!c) {
        release_ref(callback);
        return;
      }
      c->post_ui([url, status, callback, image = std::move(image)]() mutable {
        auto text = u16(url);
        cef_string_t s = borrow(text);
        cef_image_t* img = image ? (new CImage(std::move(*image)))->get() : nullptr;
        if (callback->on_download_image_finished)
          callback->on_download_image_finished(callback, &s, status, img);
        else
          release_ref(img);
        release_ref(callback);
      });
    });
  };
  if (lower(url.substr(0, 5)) == "data:") {
    auto bytes = data_url_bytes(url);
    finish(bytes ? 200 : 0, std::move(bytes));
    return;
  }
  // Inside the page its content security policy would apply (Chromium
  // refuses the fetch there): a blank page of the browser's own fetches.
  // UI thread.
  auto fetch = [weak, url, is_favicon, bypass_cache, finish](const std::string& session, const std::string& frame_id) {
    auto c = weak.lock();
    if (!c || session.empty()) {
      finish(0, std::nullopt);
      return;
    }
    ++c->image_fetching;
    ++c->image_uses;
    c->fetch_image(session, frame_id, url, is_favicon, bypass_cache,
                   [weak, finish](int status, std::optional<std::vector<uint8_t>> bytes) {
                     finish(status, std::move(bytes));
                     if (auto c = weak.lock())
                       c->post_ui([weak] {
                         if (auto c = weak.lock()) c->image_fetch_done();
                       });
                   });
  };
  if (!image_session.empty()) {
    fetch(image_session, image_frame);
    return;
  }
  // The page is made once, without waiting on the UI thread; fetches asked
  // for meanwhile wait for it.
  image_waiting.push_back(fetch);
  if (image_starting) return;
  image_starting = true;
  auto ready = [weak](std::string session, std::string frame_id, std::string target) {
    if (auto c = weak.lock())
      c->post_ui([weak, session, frame_id, target] {
        auto c = weak.lock();
        if (!c) return;
        c->image_starting = false;
        // A page made but not reached is of no use: it goes at once.
        if (session.empty() && !target.empty()) c->send("Target.closeTarget", {{"targetId", target}}, {});
        c->image_session = session;
        c->image_frame = frame_id;
        c->image_target = session.empty() ? std::string() : target;
        auto waiting = std::move(c->image_waiting);
        c->image_waiting.clear();
        for (auto& f : waiting) f(session, frame_id);
      });
  };
  // In the pages' context: what it fetches for a private window is cached
  // with that window's pages, never in Chromium's folder.
  Json target = in_context({{"url", "about:blank"}});
  // On the private display a window of its own, away from the pages'
  // columns: as a tab it would hide a page of its window.
  if (windowed()) target.update({{"newWindow", true}, {"left", 0}, {"top", 400}, {"width", 200}, {"height", 200}});
  send("Target.createTarget", target, {}, [weak, ready](const Json& created) {
    std::string target = jstr(jget(created, "result"), "targetId");
    auto c = weak.lock();
    if (!c || target.empty()) return ready({}, {}, {});
    c->send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
            [weak, ready, target](const Json& attached) {
              std::string session = jstr(jget(attached, "result"), "sessionId");
              auto c = weak.lock();
              if (!c || session.empty()) return ready({}, {}, target);
              c->send("Page.getFrameTree", Json::object(), session, [weak, ready, target, session](const Json& tree) {
                std::string frame_id = jstr(jget(jget(jget(tree, "result"), "frameTree"), "frame"), "id");
                if (frame_id.empty()) frame_id = target;
                auto c = weak.lock();
                if (!c) return ready({}, {}, target);
                c->send("Network.enable", Json::object(), session,
                        [ready, session, frame_id, target](const Json&) { ready(session, frame_id, target); });
              });
            });
  });
}

// UI thread: the page goes once no fetch has used it for a while.
void Core::image_fetch_done() {
  if (--image_fetching > 0) return;
  std::weak_ptr<Core> weak = weak_from_this();
  after(kImagePageIdle, [weak, uses = image_uses] {
    if (auto c = weak.lock())
      c->post_ui([weak, uses] {
        if (auto c = weak.lock()) c->close_idle_image_page(uses);
      });
  });
}

// UI thread.
void Core::close_idle_image_page(uint64_t uses) {
  if (image_fetching > 0 || uses != image_uses || image_starting || image_target.empty()) return;
  send("Target.closeTarget", {{"targetId", image_target}}, {});
  image_session.clear();
  image_frame.clear();
  image_target.clear();
}

// Any thread: one image through the browser's own page, read from its stream.
void Core::fetch_image(const std::string& session, const std::string& frame_id, const std::string& url, bool is_favicon,
                       bool bypass_cache, std::function<void(int, std::optional<std::vector<uint8_t>>)> finish) {
  std::weak_ptr<Core> weak = weak_from_this();
  Json options = {{"disableCache", bypass_cache}, {"includeCredentials", !is_favicon}};
  send("Network.loadNetworkResource", {{"frameId", frame_id}, {"url", url}, {"options", options}}, session,
       [weak, session, finish](const Json& reply) {
         auto& resource = jget(jget(reply, "result"), "resource");
         int status = static_cast<int>(jnum(resource, "httpStatusCode"));
         std::string stream = jstr(resource, "stream");
         auto c = weak.lock();
         if (!c || !jbool(resource, "success") || stream.empty()) {
           finish(status, std::nullopt);
           return;
         }
         // The body comes in pieces from the stream, which is closed at the end.
         auto body = std::make_shared<std::vector<uint8_t>>();
         auto step = std::make_shared<std::function<void(const Json&)>>();
         *step = [weak, session, stream, status, finish, body, step](const Json& piece) {
           auto c = weak.lock();
           auto& r = jget(piece, "result");
           bool failed = !c || !r.is_object();
           if (!failed) {
             std::string data = jstr(r, "data");
             if (jbool(r, "base64Encoded")) {
               auto bytes = decode_base64(data);
               failed = !bytes;
               if (bytes) body->insert(body->end(), bytes->begin(), bytes->end());
             } else {
               body->insert(body->end(), data.begin(), data.end());
             }
             failed = failed || body->size() > (32u << 20);
           }
           if (failed || jbool(r, "eof")) {
             if (c) c->send("IO.close", {{"handle", stream}}, session);
             finish(status, failed ? std::nullopt : std::optional(std::move(*body)));
             *step = nullptr;  // ends the cycle of references
             return;
           }
           c->send("IO.read", {{"handle", stream}, {"size", 1 << 20}}, session, *step);
         };
         c->send("IO.read", {{"handle", stream}, {"size", 1 << 20}}, session, *step);
       });
}

}  // namespace kelvarin::cef::chromium
