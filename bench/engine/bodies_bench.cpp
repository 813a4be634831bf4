// The engine callback bodies on the paths every page takes: the cost of
// judging one page request (request policy, Shield, filter lists, counters)
// beside the bare filter match on the same requests, and the copy of a
// painted picture into the tab's view at two window sizes. Requests are the
// Chromium back end's own request objects, made as it makes them for each
// request Chromium pauses, so the body's calls on them cost what they cost
// in the program.
//   ./bench-engine-bodies [requests]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../filters/request_set.h"
#include "chromium_objects.h"
#include "handler_bodies.h"
#include "kelvarin/engine/cef_binding.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/filters/filter_list.h"
#include "kelvarin/filters/request_matching.h"
#include "kelvarin/shield/threat_lists.h"

namespace {

using namespace kelvarin;
using Clock = std::chrono::steady_clock;

using bench::kEasyList;
using bench::kEasyPrivacy;
using bench::read_all;

cef_resource_type_t type_of(const std::string& name) {
  if (name == "main_frame") return RT_MAIN_FRAME;
  if (name == "sub_frame") return RT_SUB_FRAME;
  if (name == "stylesheet") return RT_STYLESHEET;
  if (name == "script") return RT_SCRIPT;
  if (name == "image") return RT_IMAGE;
  if (name == "font") return RT_FONT_RESOURCE;
  if (name == "xmlhttprequest") return RT_XHR;
  if (name == "media") return RT_MEDIA;
  if (name == "ping") return RT_PING;
  return RT_SUB_RESOURCE;
}

filters::ResourceType bit_of(const std::string& name) {
  namespace k = filters::kind;
  if (name == "main_frame") return k::document;
  if (name == "sub_frame") return k::subdocument;
  if (name == "stylesheet") return k::stylesheet;
  if (name == "script") return k::script;
  if (name == "image") return k::image;
  if (name == "font") return k::font;
  if (name == "xmlhttprequest") return k::xmlhttprequest;
  if (name == "media") return k::media;
  if (name == "ping") return k::ping;
  return k::other;
}

struct Summary {
  double median_ns, p99_ns;
};
Summary summarise(std::vector<double>& ns) {
  std::sort(ns.begin(), ns.end());
  return {ns[ns.size() / 2], ns[std::min(ns.size() - 1, ns.size() * 99 / 100)]};
}

// Threat lists of URLhaus's size, none of which the request set hits often.
void install_threat_lists() {
  shield::TextSet hosts, links;
  for (int i = 0; i < 40000; ++i) hosts.insert("bad" + std::to_string(i) + ".example-threat.test");
  for (int i = 0; i < 100000; ++i)
    links.insert("http://203.0.113." + std::to_string(i % 250) + "/x" + std::to_string(i));
  shield::threat_lists().replace(std::move(hosts), std::move(links), {}, 1);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::stoul(argv[1]) : 120000;
  const std::string easylist = read_all(kEasyList), easyprivacy = read_all(kEasyPrivacy);
  if (easylist.empty() || easyprivacy.empty()) {
    std::fprintf(stderr, "EasyList and EasyPrivacy are missing (package webext-ublock-origin-chromium)\n");
    return 1;
  }
  filters::FilterEngine engine;
  filters::parse_filter_list(engine, easylist);
  filters::parse_filter_list(engine, easyprivacy);
  filters::install_filter_engine(std::move(engine));
  install_threat_lists();
  engine::page_flags().site_blocking = true;
  const auto set = bench::make_request_set({easylist, easyprivacy}, count);

  auto shared = std::make_shared<engine::EngineShared>();
  auto view = std::make_shared<engine::PageView>(1);
  engine::bodies::ViewData data{shared, view};

  // The body, one request at a time, with the page's address as the tab's.
  struct Case {
    std::string url, page;
    cef_resource_type_t type;
  };
  std::vector<Case> cases;
  std::vector<std::pair<base::Url, base::Url>> parsed;
  std::vector<size_t> of_set;
  for (size_t i = 0; i < set.size(); ++i) {
    const auto& r = set[i];
    if (r.type == "main_frame") continue;
    auto u = base::parse_url(r.url);
    auto p = base::parse_url(r.page);
    if (!u || !p) continue;
    cases.push_back({r.url, r.page, type_of(r.type)});
    parsed.emplace_back(std::move(*u), std::move(*p));
    of_set.push_back(i);
  }
  // What Chromium sends with a sub-resource of a page, as the back end gets it.
  auto make_request = [](const Case& c) {
    auto* request =
        new cef::chromium::CRequest(c.url, {{"Referer", c.page},
                                            {"User-Agent",
                                             "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                             "Chrome/131.0.0.0 Safari/537.36"},
                                            {"Accept", "*/*"},
                                            {"sec-ch-ua", "\"Chromium\";v=\"131\", \"Not_A Brand\";v=\"24\""},
                                            {"sec-ch-ua-mobile", "?0"},
                                            {"sec-ch-ua-platform", "\"Linux\""}});
    request->method = "GET";
    request->type = c.type;
    request->referrer = c.page;
    return request;
  };
  std::vector<double> body_ns, match_ns, layer_ns;
  body_ns.reserve(cases.size());
  layer_ns.reserve(cases.size());
  const engine::CefText gpc = engine::to_cef_text("Sec-GPC"), dnt = engine::to_cef_text("DNT"),
                        one = engine::to_cef_text("1");
  match_ns.reserve(cases.size());
  size_t blocked_body = 0, blocked_match = 0;
  auto time_body = [&](size_t i) {
    if (i % 64 == 0) {
      // What a frame does between runs of requests: the application
      // drains the engine's events (a blocked request pushes one).
      std::lock_guard lock(shared->events_mutex);
      shared->events.clear();
    }
    engine::set_page_address(*view, parsed[i].second);
    // Made fresh for each request, as the back end does, outside the timing.
    auto* request = make_request(cases[i]);
    auto t0 = Clock::now();
    auto answer = engine::bodies::filter_resource_request(data, nullptr, nullptr, request->get());
    auto t1 = Clock::now();
    request->release();
    blocked_body += answer == RV_CANCEL;
    body_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  };
  auto time_match = [&](size_t i) {
    const filters::ResourceType kind = bit_of(set[of_set[i]].type);
    auto m0 = Clock::now();
    bool hit = filters::url_matches_rule(parsed[i].first, parsed[i].second, kind);
    auto m1 = Clock::now();
    blocked_match += hit;
    match_ns.push_back(std::chrono::duration<double, std::nano>(m1 - m0).count());
  };
  // Each side in a pass of its own over all requests, so that each finds in
  // the caches what its own previous request left, as in the program; a
  // match right after the body's own match of the same address would find
  // that address's rules already there. Both orders, the first round warms.
  std::vector<double> body_round, match_round;
  for (int round = 0; round < 3; ++round) {
    body_ns.clear();
    match_ns.clear();
    blocked_body = blocked_match = 0;
    for (int side = 0; side < 2; ++side) {
      const bool body_side = (side == 0) == (round % 2 == 0);
      for (size_t i = 0; i < cases.size(); ++i) body_side ? time_body(i) : time_match(i);
    }
    std::lock_guard lock(shared->events_mutex);
    shared->events.clear();
    if (round == 0) continue;
    body_round.insert(body_round.end(), body_ns.begin(), body_ns.end());
    match_round.insert(match_round.end(), match_ns.begin(), match_ns.end());
  }
  body_ns = std::move(body_round);
  match_ns = std::move(match_round);
  // The same in blocks of requests taken in turn by the two sides, so that
  // both are timed while the machine is in the same state (a shared core
  // here can change its speed from one pass to the next): in each round
  // every other block goes to the body and the rest to the match, the
  // other way round in the next; still each side over requests the other
  // has not just matched. Four rounds, so that each side has each request twice.
  std::vector<double> body_mixed, match_mixed;
  {
    std::vector<double> keep_body = std::move(body_ns), keep_match = std::move(match_ns);
    body_ns.clear();
    match_ns.clear();
    constexpr size_t kBlock = 128;
    for (int round = 0; round < 4; ++round) {
      for (size_t from = 0, block = 0; from < cases.size(); from += kBlock, ++block) {
        const bool body_side = (block + round) % 2 == 0;
        for (size_t i = from; i < std::min(cases.size(), from + kBlock); ++i) body_side ? time_body(i) : time_match(i);
      }
      std::lock_guard lock(shared->events_mutex);
      shared->events.clear();
    }
    body_mixed = std::move(body_ns);
    match_mixed = std::move(match_ns);
    body_ns = std::move(keep_body);
    match_ns = std::move(keep_match);
  }
  // The old way beside it: the match right after the body, request by request.
  std::vector<double> body_after, match_after;
  {
    std::vector<double> keep_body = std::move(body_ns), keep_match = std::move(match_ns);
    body_ns.clear();
    match_ns.clear();
    for (size_t i = 0; i < cases.size(); ++i) {
      time_body(i);
      time_match(i);
    }
    body_after = std::move(body_ns);
    match_after = std::move(match_ns);
    body_ns = std::move(keep_body);
    match_ns = std::move(keep_match);
    std::lock_guard lock(shared->events_mutex);
    shared->events.clear();
  }
  // The request object's own calls the body makes (its address as text, its
  // kind, the two privacy headers), in a pass of their own: the layer's
  // cost, not the body's.
  for (size_t i = 0; i < cases.size(); ++i) {
    auto* request = make_request(cases[i]);
    cef_request_t* r = request->get();
    auto l0 = Clock::now();
    cef_string_userfree_t text = r->get_url(r);
    auto kind = r->get_resource_type(r);
    r->set_header_by_name(r, gpc.get(), one.get(), 1);
    r->set_header_by_name(r, dnt.get(), one.get(), 1);
    cef_string_userfree_utf16_free(text);
    auto l1 = Clock::now();
    asm volatile("" : : "r"(kind));
    request->release();
    layer_ns.push_back(std::chrono::duration<double, std::nano>(l1 - l0).count());
  }
  const Summary body = summarise(body_ns), match = summarise(match_ns), layer = summarise(layer_ns);
  const Summary body_i = summarise(body_after), match_i = summarise(match_after);
  std::printf("page requests: %zu (blocked by the body %zu, by the bare match %zu)\n", cases.size(), blocked_body / 2,
              blocked_match / 2);
  std::printf("filter_resource_request  median %8.0f ns  p99 %8.0f ns\n", body.median_ns, body.p99_ns);
  std::printf("bare url_matches_rule    median %8.0f ns  p99 %8.0f ns\n", match.median_ns, match.p99_ns);
  std::printf(
      "the layer's calls alone  median %8.0f ns  p99 %8.0f ns  (get_url, get_resource_type, two "
      "set_header_by_name and freeing the address, on the back end's request objects)\n",
      layer.median_ns, layer.p99_ns);
  std::printf("ratio body / bare match %.2f (each in passes of its own, two rounds in both orders)\n",
              body.median_ns / std::max(match.median_ns, 1.0));
  const Summary body_m = summarise(body_mixed), match_m = summarise(match_mixed);
  std::printf("in blocks of 128 requests taken in turn: body %.0f ns / match %.0f ns = %.2f\n", body_m.median_ns,
              match_m.median_ns, body_m.median_ns / std::max(match_m.median_ns, 1.0));
  std::printf("request by request, the match right after the body: %.0f ns / %.0f ns = %.2f\n", body_i.median_ns,
              match_i.median_ns, body_i.median_ns / std::max(match_i.median_ns, 1.0));
  for (auto [w, h] : {std::pair{1440, 920}, std::pair{3840, 2160}}) {
    std::vector<uint8_t> picture(size_t(w) * h * 4, 0x5a);
    std::vector<double> ms;
    for (int i = 0; i < 60; ++i) {
      auto t0 = Clock::now();
      engine::bodies::copy_paint_frame(data, PET_VIEW, nullptr, picture.data(), w, h);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("paint copy %dx%d        median %6.3f ms  worst %6.3f ms\n", w, h, ms[ms.size() / 2], ms.back());
  }
  return 0;
}
