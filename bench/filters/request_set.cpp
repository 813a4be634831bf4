/*
 * Builds the benchmark's list of requests, each an address, the page it came from and a type name.
 * Host names are first pulled out of the filter list texts, and word tables are crossed into 2000
 * made-up sites. Page visits are then drawn one after another until enough requests exist, and the
 * surplus is cut off. All choices come from a single generator with a fixed seed, so adding,
 * removing or moving one draw changes everything drawn after it. The same holds for editing a word
 * table, and results from before and after such a change cannot be compared request by request.
 */
#include "request_set.h"

#include <fstream>
#include <sstream>

#include <algorithm>
#include <array>

namespace kelvarin::bench {

namespace {

// splitmix64: the same numbers on every platform and library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The step is odd, so the state runs through all 2^64 values before it repeats. The lines
    // below only scramble a copy and leave the state as it is.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, and n must not be 0 because of the remainder. The slight bias towards low
  // values does not matter for the small ranges used here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // chance(30) holds for the draws 0 to 29 out of 0 to 99, so 0 never holds and 100 always does.
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& a) {
    return a[below(N)];
  }
  // Uses one draw per digit, so changing a length also shifts the later draws.
  std::string hex(std::size_t digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < digits; ++i) out += kHex[below(16)];
    return out;
  }
  // The upper bound is excluded and nothing is padded: number(20) gives "0" to "19".
  std::string number(std::size_t max) { return std::to_string(below(max)); }

 private:
  std::uint64_t state_;
};

using Words = std::array<std::string_view, 20>;

constexpr Words kTopics = {"news",  "daily", "shop", "tech", "travel", "food",  "sport", "city", "music", "games",
                           "photo", "cloud", "home", "auto", "health", "money", "film",  "book", "style", "garden"};
// The stated size must match the entries. With too few, the rest would be empty strings that pick
// could return.
constexpr std::array<std::string_view, 10> kSuffixes = {"hub",   "zone",   "times",   "post",  "world",
                                                        "today", "online", "central", "point", "mag"};
constexpr std::array<std::string_view, 10> kTlds = {".com", ".org", ".net",    ".co.uk", ".de",
                                                    ".fr",  ".io",  ".com.au", ".jp",    ".it"};
constexpr std::array<std::string_view, 12> kSections = {"world",    "politics", "business", "tech",
                                                        "science",  "sport",    "culture",  "travel",
                                                        "products", "reviews",  "blog",     "help"};
constexpr std::array<std::string_view, 10> kPackages = {"jquery", "bootstrap", "lodash", "react",    "vue",
                                                        "swiper", "axios",     "moment", "chart.js", "alpinejs"};
constexpr std::array<std::string_view, 8> kFonts = {"roboto",      "opensans", "lato",    "montserrat",
                                                    "sourcesans3", "inter",    "poppins", "merriweather"};
constexpr std::array<std::string_view, 12> kTrackerPaths = {
    "/js/tag.js",    "/pixel.gif", "/collect", "/ads/300x250.js", "/sdk.js",        "/beacon",
    "/analytics.js", "/p.gif",     "/gtag/js", "/v2/track",       "/tag/js/gpt.js", "/event",
};
// Paths that generic list rules tend to catch on a site's own host.
constexpr std::array<std::string_view, 6> kOwnAdPaths = {
    "/ads/banner-728x90.gif", "/adserver/show.js",    "/images/ad-banner.jpg",
    "/advertisement/slot.js", "/static/adframe.html", "/js/prebid.js",
};

// Collects hosts from rules of the form "||host^". "||ads.example.com^$third-party" gives
// "ads.example.com", while "||example.com/ads^" is dropped because of the slash. Repeats are kept,
// so a host named in several rules is drawn more often.
std::vector<std::string> list_domains(const std::vector<std::string_view>& lists) {
  std::vector<std::string> out;
  for (std::string_view list : lists) {
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find('\n', start);
      // A last line without a line break runs to the end of the text.
      if (end == std::string_view::npos) end = list.size();
      std::string_view line = list.substr(start, end - start);
      // Moves on before any of the checks below can skip the line; otherwise a skipped line would
      // be read forever.
      start = end + 1;
      if (!line.starts_with("||")) continue;
      line.remove_prefix(2);
      std::size_t stop = line.find('^');
      if (stop == std::string_view::npos) continue;
      std::string_view host = line.substr(0, stop);
      // Requires a dot and only lower-case letters, digits, hyphens and dots, which drops
      // wildcards and paths. IPv4 addresses pass, and the request builder treats them separately.
      bool plain = host.find('.') != std::string_view::npos && std::all_of(host.begin(), host.end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
                   });
      if (plain) out.emplace_back(host);
    }
  }
  return out;
}

}  // namespace

std::vector<BenchRequest> make_request_set(const std::vector<std::string_view>& lists, std::size_t count) {
  Random rng(0x6b656c766172696eULL);
  std::vector<std::string> trackers = list_domains(lists);
  // With no usable host in the lists, one placeholder keeps the later below(trackers.size()) from
  // dividing by zero.
  if (trackers.empty()) trackers.push_back("ads.example.net");

  std::vector<std::string> sites;
  // 20 topics, 10 suffixes and 10 endings give 2000 sites, such as "newshub.com".
  for (std::string_view topic : kTopics)
    for (std::string_view suffix : kSuffixes)
      for (std::string_view tld : kTlds) sites.push_back(std::string(topic) + std::string(suffix) + std::string(tld));

  std::vector<BenchRequest> out;
  // The loop checks the size only between visits. A visit adds 13 to 31 requests, so the vector
  // ends at most 30 over count and the 64 spare places cover that without a reallocation.
  out.reserve(count + 64);
  while (out.size() < count) {
    const std::string& site = sites[rng.below(sites.size())];
    const std::string origin = "https://www." + site;
    std::string page = origin + "/" + std::string(rng.pick(kSections)) + "/" + std::string(rng.pick(kTopics)) + "-" +
                       rng.number(100000) + ".html";
    if (rng.chance(30)) page += "?ref=" + std::string(rng.pick(kTopics));
    // Stores a copy of the current page with each request, so page must be complete before the
    // first call.
    auto add = [&](std::string url, std::string_view type) {
      out.push_back({std::move(url), page, std::string(type)});
    };

    add(page, "main_frame");
    // The number of rounds is drawn once in the loop header, here 1 to 3. The later loops work the
    // same way.
    for (int i = 0, n = 1 + static_cast<int>(rng.below(3)); i < n; ++i)
      add(origin + "/assets/css/" + std::string(rng.pick(kSections)) + "." + rng.hex(8) + ".css", "stylesheet");
    for (int i = 0, n = 2 + static_cast<int>(rng.below(3)); i < n; ++i)
      add(origin + "/assets/js/" + std::string(rng.pick(kPackages)) + "-" + rng.hex(10) + ".js", "script");
    for (int i = 0, n = 4 + static_cast<int>(rng.below(8)); i < n; ++i) {
      // About half of the images come from a subdomain, which makes them another host on the same
      // site.
      std::string host = rng.chance(50) ? origin : "https://img." + site;
      add(host + "/media/" + rng.number(2027) + "/" + rng.number(13) + "/" + std::string(rng.pick(kTopics)) + "_" +
              rng.hex(12) + (rng.chance(70) ? ".jpg" : ".webp"),
          "image");
    }
    for (int i = 0, n = 1 + static_cast<int>(rng.below(3)); i < n; ++i)
      add(origin + "/api/v2/" + std::string(rng.pick(kSections)) + "?id=" + rng.number(1000000) +
              "&page=" + rng.number(20),
          "xmlhttprequest");
    // Shared CDNs and embeds.
    for (int i = 0, n = 2 + static_cast<int>(rng.below(3)); i < n; ++i) {
      std::string pkg(rng.pick(kPackages));
      // Package and version are drawn even for the cases that use neither, so the switch is
      // reached after the same number of draws each time.
      std::string ver = rng.number(6) + "." + rng.number(20) + "." + rng.number(10);
      // The draw is 0 to 7 and default takes the 7, so each case has a chance of one in eight.
      switch (rng.below(8)) {
        case 0: add("https://cdn.jsdelivr.net/npm/" + pkg + "@" + ver + "/dist/" + pkg + ".min.js", "script"); break;
        case 1:
          add("https://cdnjs.cloudflare.com/ajax/libs/" + pkg + "/" + ver + "/" + pkg + ".min.js", "script");
          break;
        case 2:
          add("https://fonts.googleapis.com/css2?family=" + std::string(rng.pick(kFonts)) +
                  ":wght@400;700&display=swap",
              "stylesheet");
          break;
        case 3:
          add("https://fonts.gstatic.com/s/" + std::string(rng.pick(kFonts)) + "/v30/" + rng.hex(24) + ".woff2",
              "font");
          break;
        case 4: add("https://d" + rng.hex(13) + ".cloudfront.net/assets/" + rng.hex(16) + ".js", "script"); break;
        case 5: add("https://i.ytimg.com/vi/" + rng.hex(11) + "/hqdefault.jpg", "image"); break;
        case 6: add("https://www.youtube.com/embed/" + rng.hex(11) + "?rel=0", "sub_frame"); break;
        default: add("https://unpkg.com/" + pkg + "@" + ver + "/dist/" + pkg + ".js", "script"); break;
      }
    }
    // Third parties named in the lists, and ad paths on the site itself.
    for (int i = 0, n = 2 + static_cast<int>(rng.below(3)); i < n; ++i) {
      const std::string& domain = trackers[rng.below(trackers.size())];
      // A label in front of an IPv4 address would make an invalid address.
      bool ip = domain.find_first_not_of("0123456789.") == std::string::npos;
      // About four in ten named hosts get a label in front, such as "hub.ads.example.com", which a
      // rule for "||ads.example.com^" must still catch. For an IPv4 address the test stops early
      // and no draw is used.
      std::string host = !ip && rng.chance(40) ? std::string(rng.pick(kSuffixes)) + "." + domain : domain;
      std::string url = "https://" + host + std::string(rng.pick(kTrackerPaths));
      if (rng.chance(60)) url += "?id=" + rng.hex(10) + "&u=" + rng.number(100000);
      static constexpr std::array<std::string_view, 5> kTypes = {"script", "image", "xmlhttprequest", "ping",
                                                                 "sub_frame"};
      add(url, rng.pick(kTypes));
    }
    // About one visit in four also asks for an ad-like path on its own host, where only rules not
    // tied to a tracker's domain can match.
    if (rng.chance(25)) add(origin + std::string(rng.pick(kOwnAdPaths)), "image");
  }
  // Cuts the last visit short so that exactly count requests remain.
  out.resize(count);
  return out;
}

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // If the file did not open, nothing is inserted and the result stays empty, which callers take
  // as the sign of failure.
  out << in.rdbuf();
  return out.str();
}

}  // namespace kelvarin::bench
