// The page check's findings, tested in a fixed order over the page report.

#include "kelvarin/shield/page.h"

#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"
#include "kelvarin/privacy/site.h"

namespace kelvarin::shield {
namespace {

// Judges a page from signals collected elsewhere and returns a verdict only when something raised
// the warning level. check_page works on lower-cased copies of the host and title and runs its
// tests in a fixed order, each reporting through one Findings object. Findings keeps all the
// detail texts but only the headline of the most serious one, so the order of the tests decides
// ties. The brand, look-alike and form tests need a password field; the frame and script tests run
// on any page.
constexpr std::string_view kSignInWords[] = {"sign in",      "signin", "log in",   "login",      "verify",
                                             "verification", "secure", "password", "update your"};

// The word is searched for in the lower-cased title and compared with lower-cased host labels, so
// it must be lower case itself. The span only points at its list, which therefore has static
// storage.
struct Brand {
  std::string_view word;
  std::span<const std::string_view> domains;
};

constexpr std::string_view kPaypal[] = {"paypal.com", "paypal.me", "paypalobjects.com"};
constexpr std::string_view kMicrosoft[] = {
    "microsoft.com", "microsoftonline.com", "live.com", "outlook.com", "office.com",
    "office365.com", "hotmail.com",         "msn.com",  "bing.com",    "xbox.com",
    "skype.com"};
constexpr std::string_view kGoogle[] = {"google.com", "google.co.in", "google.co.uk",
                                        "gmail.com",  "youtube.com",  "android.com"};
constexpr std::string_view kApple[] = {"apple.com", "icloud.com"};
constexpr std::string_view kAmazon[] = {"amazon.com",   "amazon.in", "amazon.co.uk", "amazon.de",    "amazon.ca",
                                        "amazon.co.jp", "amazon.fr", "amazon.it",    "amazon.com.au"};
constexpr std::string_view kFacebook[] = {"facebook.com",  "fb.com",   "facebook.net",
                                          "messenger.com", "meta.com", "workplace.com"};
constexpr std::string_view kInstagram[] = {"instagram.com", "instagr.am", "facebook.com"};
constexpr std::string_view kNetflix[] = {"netflix.com"};
constexpr std::string_view kLinkedin[] = {"linkedin.com"};
constexpr std::string_view kDropbox[] = {"dropbox.com"};
constexpr std::string_view kBinance[] = {"binance.com", "binance.us"};
constexpr std::string_view kCoinbase[] = {"coinbase.com"};
constexpr std::string_view kWhatsapp[] = {"whatsapp.com", "whatsapp.net", "wa.me"};
constexpr std::string_view kPaytm[] = {"paytm.com", "paytm.in"};
constexpr std::string_view kFlipkart[] = {"flipkart.com"};
constexpr std::string_view kHdfc[] = {"hdfcbank.com", "hdfc.com"};
constexpr std::string_view kIcici[] = {"icicibank.com", "icicidirect.com"};

// Row order matters: check_page stops at the first brand that fires, so a title naming both Google
// and Apple on an unrelated host is reported as Google.
constexpr Brand kBrands[] = {
    {"paypal", kPaypal},     {"microsoft", kMicrosoft}, {"google", kGoogle},       {"apple", kApple},
    {"amazon", kAmazon},     {"facebook", kFacebook},   {"instagram", kInstagram}, {"netflix", kNetflix},
    {"linkedin", kLinkedin}, {"dropbox", kDropbox},     {"binance", kBinance},     {"coinbase", kCoinbase},
    {"whatsapp", kWhatsapp}, {"paytm", kPaytm},         {"flipkart", kFlipkart},   {"hdfc", kHdfc},
    {"icici", kIcici},
};

// Sign-in services to which other sites' forms post passwords by design.
constexpr std::string_view kIdentityProviders[] = {
    "accounts.google.com", "login.microsoftonline.com", "login.live.com", "appleid.apple.com", "idmsa.apple.com",
    "www.facebook.com",    "login.yahoo.com",           "github.com",     "www.linkedin.com",
};

// The comparison in add is strict, so the first finding at a given level keeps the headline. A
// miner followed by a scam text, both Danger, leaves the mining headline with two details.
struct Findings {
  PageVerdict verdict;

  void add(WarningLevel level, std::string title, std::string detail) {
    if (level > verdict.level) {
      verdict.level = level;
      verdict.headline = std::move(title);
    }
    verdict.details.push_back(std::move(detail));
  }
};

std::vector<std::string_view> labels_of(std::string_view host) {
  std::vector<std::string_view> labels;
  while (true) {
    std::size_t dot = host.find('.');
    labels.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return labels;
}

// The site a host belongs to, by the public-suffix list: hosts under a
// shared-hosting suffix (github.io, blogspot.com) are sites of their own.
std::string_view site_of(std::string_view host) {
  // A numeric address has no registrable domain, so the whole address stands for the site.
  if (base::is_ip_address(host)) return host;
  return privacy::registrable_domain(host);
}

std::string capitalised(std::string_view word) {
  std::string out(word);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

// Comparison is exact, so callers pass a lower-cased host.
bool host_matches_domain(std::string_view host, std::span<const std::string_view> domains) {
  for (std::string_view domain : domains) {
    if (host == domain) return true;
    // The dot in front of the match keeps "notpaypal.com" from passing as "paypal.com". The size
    // test comes first because the index would wrap for a host no longer than the domain.
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

std::optional<PageVerdict> check_page(const Signals& signals) {
  std::string host = base::ascii_lowercase(signals.host);
  std::string title = base::ascii_lowercase(signals.title);
  Findings found;

  if (signals.miner)
    found.add(WarningLevel::Danger, "This page is secretly using your computer to mine cryptocurrency.",
              "A cryptocurrency-mining script is running on this page.");
  if (signals.scam_text)
    found.add(WarningLevel::Danger, "This page looks like a fake virus or tech-support scam.",
              "It claims your computer is infected and tells you to call a number or install a fix. "
              "Real warnings never appear on websites.");
  if (signals.ransom_text)
    found.add(WarningLevel::Danger, "This page shows a ransom message.",
              "It says your files are encrypted and asks for payment. A web page cannot encrypt your files.");

  if (signals.has_password) {
    bool sign_in_wording = false;
    // These are substring matches, so "login" also counts inside a longer word of the title.
    for (std::string_view word : kSignInWords)
      sign_in_wording = sign_in_wording || title.find(word) != std::string::npos;
    std::vector<std::string_view> labels = labels_of(host);

    for (const Brand& brand : kBrands) {
      if (!sign_in_wording || title.find(brand.word) == std::string::npos) continue;
      bool brand_label = false;
      for (std::string_view label : labels) brand_label = brand_label || label == brand.word;
      // A brand as a whole label in a short host passes as a regional site: "amazon.com.br" has
      // three labels and is not in the list. "paypal.com.example.net" has five, so it must match
      // the brand's domains and is reported.
      if (labels.size() <= 3 && brand_label) continue;
      if (host_matches_domain(host, brand.domains)) continue;
      std::string name = capitalised(brand.word);
      found.add(WarningLevel::Danger, "This looks like a fake " + name + " sign-in page.",
                "The page says it is " + name + ", but it is on " + host + ", which is not " + name + "'s website.");
      // One brand finding is enough for a page.
      break;
    }

    for (std::string_view label : labels) {
      // The prefix "xn--" marks the ASCII form of an internationalised label. One such label
      // anywhere in the host is enough, and the loop then stops so the detail is added once.
      if (label.size() >= 4 && label.starts_with("xn--")) {
        found.add(WarningLevel::Warning, "This sign-in page uses look-alike letters in its address.",
                  "Its address contains special characters that imitate normal letters.");
        break;
      }
    }

    if (!signals.foreign_form.empty()) {
      std::string form_host = base::ascii_lowercase(signals.foreign_form);
      if (site_of(form_host) != site_of(host) && !host_matches_domain(form_host, kIdentityProviders))
        found.add(WarningLevel::Warning, "A password typed here would be sent to another website.",
                  "The sign-in form posts to " + form_host + ", not to " + host + ".");
    }
  }

  // Either sign alone is common on ordinary pages; together, or on a page
  // whose password form posts elsewhere, they are worth a warning.
  bool posts_elsewhere = signals.has_password && !signals.foreign_form.empty();
  bool many_frames = signals.hidden_frames >= 3;
  bool scrambled = signals.obfuscated >= 2;
  // With three frames and two scrambled scripts both this finding and the next are added; with
  // three frames, one script and no foreign form neither is.
  if (many_frames && (scrambled || posts_elsewhere))
    found.add(WarningLevel::Warning, "This page hides several invisible frames from other sites.",
              std::to_string(signals.hidden_frames) +
                  " tiny or invisible frames load other websites (a common way to attack visitors).");
  if (scrambled && (many_frames || posts_elsewhere))
    found.add(WarningLevel::Warning, "This page runs scrambled code.",
              "Several scripts hide what they do behind layers of encoding.");

  if (found.verdict.level == WarningLevel::None) return std::nullopt;
  // The verdict is a member of a local, which a return statement does not move by itself, so the
  // move is spelled out to avoid copying the strings.
  return std::move(found.verdict);
}

}  // namespace kelvarin::shield
