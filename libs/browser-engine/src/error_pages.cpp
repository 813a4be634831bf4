// The browser's own pages for failed loads: the ordinary error page (with
// the offline game when the network is gone) and the certificate warning
// with its one-time "Proceed" path. Every outside text is escaped here.

#include "kelvarin/engine/error_pages.h"

#include <array>

#include "kelvarin/base/url.h"
#include "kelvarin/engine/bounce_game.h"
#include "kelvarin/engine/page_text.h"
#include "kelvarin/privacy/request_policy.h"

namespace kelvarin::engine {
namespace {

// Builds two complete HTML documents as strings, one for an ordinary failed load and one for a
// certificate failure. Both builders first reduce the failed address to a host and an optional
// http form, then pick fixed wording by the error's name, then append style, markup and script in
// document order. Text from the caller goes through escape_html where it lands in markup and
// through script_string where it lands in script. The certificate page also announces the user's
// choice in a console message before it navigates.
constexpr std::string_view kMakerSite = "https://kelvarin.com/";

// The views point into the string literals of texts_for, so they stay valid after it returns. Text
// built at run time must not be stored here, because nothing in the struct owns it.
struct ErrorTexts {
  std::string_view heading;
  std::string_view description;  // "{host}" marks the bold host
  std::vector<std::string_view> hints;
};

// Compares whole names and is case-sensitive, so listing "ERR_CERT" here would not match
// "ERR_CERT_DATE_INVALID". Families of errors are matched with starts_with instead.
bool one_of(std::string_view text, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (text == n) return true;
  return false;
}

// The wording goes into the page without escaping, which lets the literals carry tags such as <b>.
// A new entry must therefore be valid HTML and must not include text from outside.
ErrorTexts texts_for(std::string_view error) {
  if (one_of(error, {"ERR_TIMED_OUT", "ERR_CONNECTION_TIMED_OUT"}))
    return {"The site took too long to respond",
            "<b>{host}</b> didn\u2019t answer in time.",
            {"Check your connection", "The site may be busy \u2014 try again shortly"}};
  if (one_of(error, {"ERR_EMPTY_RESPONSE", "ERR_CONNECTION_RESET", "ERR_CONNECTION_CLOSED"}))
    return {"The connection was interrupted",
            "The connection to <b>{host}</b> was closed unexpectedly.",
            {"Try reloading the page", "A firewall or VPN may be blocking the site"}};
  if (error == "ERR_CONNECTION_REFUSED")
    return {"The site refused to connect",
            "<b>{host}</b> is reachable, but it isn\u2019t accepting connections.",
            {"The site may be down for maintenance", "Check the port number in the address"}};
  // This description has no host marker, since the fault is not the site's; replace_host then
  // returns it unchanged.
  if (one_of(error, {"ERR_NETWORK_CHANGED", "ERR_INTERNET_DISCONNECTED"}))
    return {"You\u2019re offline",
            "Kelvarin can\u2019t reach the internet right now.",
            {"Check your Wi\u2011Fi or network cable", "Restart your router if other devices are offline too"}};
  if (one_of(error, {"ERR_NAME_NOT_RESOLVED", "ERR_NAME_RESOLUTION_FAILED"}))
    return {"This site can\u2019t be reached",
            "Kelvarin couldn\u2019t find the server for <b>{host}</b>.",
            {"Check the address for typing mistakes", "Make sure you are connected to the internet",
             "Try again in a moment, or use a different network"}};
  // Prefixes catch the whole family, including ERR_CERT_REVOKED, which shows_certificate_warning
  // turns down and which therefore needs wording here.
  if (error.starts_with("ERR_CERT") || error.starts_with("ERR_SSL"))
    return {"Your connection isn\u2019t private",
            "Kelvarin couldn\u2019t verify a secure connection to <b>{host}</b>.",
            {"Check that your computer\u2019s date and time are correct",
             "Don\u2019t enter passwords or card numbers on this site"}};
  // Any unlisted name, even an empty one, ends here, so the page has a heading and hints for every
  // error.
  return {"This page can\u2019t be shown",
          "Something went wrong while loading <b>{host}</b>.",
          {"Try reloading the page", "Check your connection"}};
}

// Expects a host that is already escaped, because the result is appended to the page as markup.
std::string replace_host(std::string_view text, std::string_view escaped_host) {
  std::string out(text);
  // The 6 is the length of "{host}": with a.example, "<b>{host}</b>" becomes "<b>a.example</b>".
  // One replacement is made and the result is not searched again, so a second marker in a
  // description would stay visible.
  if (auto at = out.find("{host}"); at != std::string::npos) out.replace(at, 6, escaped_host);
  return out;
}

struct FailedAddress {
  std::string host;                         // the address's host, else the whole text
  std::optional<std::string> http_version;  // https on a local host, as http
};

// Gives both pages and failed_host the same reading of an address. The host comes back unescaped,
// so each user must escape it for the place where it is put.
FailedAddress read_failed_address(std::string_view failed_url) {
  FailedAddress out{std::string(failed_url), std::nullopt};
  auto url = base::parse_url(failed_url);
  // An address that cannot be parsed or has no host keeps its full text as the host, so the page
  // still has something to name.
  if (!url || !url->has_host()) return out;
  out.host = std::string(url->hostname());
  // The http form is offered for local hosts alone; for a public https site it stays empty, and
  // neither page then shows a link that drops encryption.
  if (url->scheme() == "https" && privacy::is_local_host(url->hostname()))
    out.http_version = base::with_scheme(*url, "http").href();
  return out;
}

// The ids and classes must match the markup in error_page_html. Colours are variables, so the dark
// scheme swaps one line. The ring is a 56px disc whose mask hides a centre of 15px radius, leaving
// a band about 13px wide.
constexpr std::string_view kErrorStyle = R"CSS(
:root{--bg:#f6f3ff;--card:#ffffff;--text:#1d1740;--muted:#5d5a7a;--line:#e3dcf7;--g1:#7a35e644;--g2:#ff6a0033}
@media (prefers-color-scheme:dark){:root{--bg:#0d0b17;--card:#171428;--text:#f1eefc;--muted:#a9a5c4;--line:#2b2646;--g1:#7a35e655;--g2:#ff6a0030}}
*{box-sizing:border-box}
html,body{margin:0;min-height:100%}
body{background:radial-gradient(circle at 0 0,var(--g1),transparent 45%),radial-gradient(circle at 100% 100%,var(--g2),transparent 45%),var(--bg);
color:var(--text);font:16px/1.55 "Segoe UI",system-ui,sans-serif;display:flex;align-items:center;justify-content:center;min-height:100vh;padding:24px}
.card{background:var(--card);border:1px solid var(--line);border-radius:26px;padding:42px 44px;width:620px;max-width:92vw;box-shadow:0 18px 60px #00000018}
.ring{width:56px;height:56px;border-radius:50%;background:linear-gradient(135deg,#7a35e6,#d4455f 55%,#ff6a00);
-webkit-mask:radial-gradient(circle,transparent 15px,#000 16px);mask:radial-gradient(circle,transparent 15px,#000 16px);margin-bottom:18px}
h1{font-size:28px;line-height:1.25;margin:0 0 12px}
p{margin:0 0 14px}
ul{margin:0 0 22px;padding-left:20px;color:var(--muted)}
.row{display:flex;flex-wrap:wrap;gap:10px;margin-bottom:18px}
button,.btn{border-radius:999px;padding:11px 26px;font:600 15px "Segoe UI",system-ui,sans-serif;cursor:pointer;text-decoration:none}
#retry{border:0;color:#fff;background:linear-gradient(135deg,#7a35e6,#d4455f 60%,#ff6a00)}
.btn{border:1px solid var(--line);color:var(--text);background:transparent}
.game{margin:8px auto 18px;text-align:center}
.game canvas{width:100%;max-width:420px;aspect-ratio:3/4;border-radius:22px;display:block;margin:0 auto}
.hint{font-size:13px;color:var(--muted);margin-top:8px}
.code{font:12px ui-monospace,monospace;color:var(--muted)}
)CSS";

// The #advanced and #confirm blocks start hidden, and the page's script reveals them by setting an
// inline display value that overrides these rules.
constexpr std::string_view kWarningStyle = R"CSS(
:root{--bg:#fff4f2;--card:#ffffff;--text:#2a1210;--muted:#6d4a46;--line:#f1cfca;--red:#d6243a;--glow:#d6243a30}
@media (prefers-color-scheme:dark){:root{--bg:#16090b;--card:#211012;--text:#fbeceb;--muted:#c9a29e;--line:#4a2325;--glow:#d6243a40}}
*{box-sizing:border-box}
html,body{margin:0;min-height:100%}
body{background:radial-gradient(circle at 0 0,var(--glow),transparent 45%),radial-gradient(circle at 100% 100%,#7a35e622,transparent 45%),var(--bg);
color:var(--text);font:16px/1.6 "Segoe UI",system-ui,sans-serif;display:flex;align-items:center;justify-content:center;min-height:100vh;padding:24px}
.card{background:var(--card);border:1px solid var(--line);border-radius:28px;padding:42px 46px;width:660px;max-width:92vw;box-shadow:0 18px 60px #00000018}
h1{font-size:30px;line-height:1.25;margin:14px 0 12px}
p{margin:0 0 14px}
.code{font:12px ui-monospace,monospace;color:var(--muted);margin-bottom:18px}
.row{display:flex;flex-wrap:wrap;gap:10px;margin-bottom:18px}
button,.btn{border-radius:999px;padding:11px 26px;font:600 15px "Segoe UI",system-ui,sans-serif;cursor:pointer;text-decoration:none}
#more{border:1px solid var(--line);background:transparent;color:var(--text)}
.safe{border:0;color:#fff;background:linear-gradient(135deg,#7a35e6,#d4455f 60%,#ff6a00)}
#advanced{display:none;border-top:1px solid var(--line);padding-top:18px}
.why{background:#d6243a14;border-radius:14px;padding:12px 16px;margin-bottom:12px}
.risk{border:1px solid var(--red);color:var(--red);background:transparent}
.risk:hover{background:var(--red);color:#fff}
#confirm{display:none;color:var(--muted);font-size:14px;margin-top:12px}
.plain{display:inline-block;margin-top:14px;color:var(--muted)}
)CSS";

// Drawn inline so that the page needs no image request. The triangle runs from (32,4) to a base at
// y 58; the bar spans y 22 to 42 and the dot is centred at y 49. It is hidden from screen readers
// because the heading carries the message.
constexpr std::string_view kWarningTriangle =
    R"SVG(<svg width="64" height="64" viewBox="0 0 64 64" aria-hidden="true"><path d="M32 4 62 58H2Z" fill="#d6243a"/>)SVG"
    R"SVG(<rect x="29" y="22" width="6" height="20" rx="3" fill="#fff"/><circle cx="32" cy="49" r="3.5" fill="#fff"/></svg>)SVG";

// Like ErrorTexts, it holds views of literals that are appended to the page unescaped.
struct CertificateTexts {
  std::string_view headline;
  std::string_view explanation;
};

CertificateTexts certificate_texts(std::string_view error) {
  if (one_of(error, {"ERR_CERT_WEAK_KEY", "ERR_CERT_WEAK_SIGNATURE_ALGORITHM"}))
    return {"The certificate uses outdated security.", "It is protected by a method that attackers can now break."};
  if (error == "ERR_CERT_DATE_INVALID")
    return {"The certificate has expired or is not valid yet.",
            "Certificates only work between two dates. Check that your computer's date and time are right; if they "
            "are, the site's owner has let the certificate lapse."};
  if (error == "ERR_CERT_AUTHORITY_INVALID")
    return {"The certificate was not issued by an authority your computer trusts.",
            "Websites prove who they are with a certificate signed by a trusted authority. This one is self-signed or "
            "signed by someone unknown, so Kelvarin cannot tell whether you are really talking to the right server."};
  if (one_of(error, {"ERR_CERT_COMMON_NAME_INVALID", "ERR_CERT_NAME_CONSTRAINT_VIOLATION"}))
    return {"The certificate belongs to a different website name.",
            "The server showed a certificate made for another address, so it may not be the site you meant to reach."};
  // Certificate errors without wording of their own, for example ERR_CERT_INVALID, get this
  // general text.
  return {"The certificate could not be verified.",
          "Kelvarin could not confirm that the server's security certificate is genuine."};
}

}  // namespace

// The test needs the underscore after CERT, so ERR_SSL errors do not qualify. Revoked certificates
// and missing transparency records are left out, which keeps them away from a page that has a
// Proceed button.
bool shows_certificate_warning(std::string_view error_text) {
  return error_text.starts_with("ERR_CERT_") && error_text != "ERR_CERT_REVOKED" &&
         error_text != "ERR_CERT_TRANSPARENCY_REQUIRED";
}

// This list is separate from the offline wording in texts_for. A proxy failure, for instance, gets
// the game but the general text, so an error that should have both must be added in both places.
bool carries_offline_game(std::string_view error_text) {
  return one_of(error_text, {"ERR_NETWORK_CHANGED", "ERR_PROXY_CONNECTION_FAILED", "ERR_INTERNET_DISCONNECTED"});
}

// Returns the raw host, the same text that the warning page's Proceed script sends as "h", so the
// two can be compared directly.
std::string failed_host(std::string_view failed_url) { return read_failed_address(failed_url).host; }

std::string error_page_html(std::string_view error_text, std::string_view failed_url) {
  const FailedAddress failed = read_failed_address(failed_url);
  const std::string host = escape_html(failed.host);
  const ErrorTexts texts = texts_for(error_text);
  // Needs a local https address and an error that plain http might avoid. A refused connection to
  // a local https host gets the button; a timeout there does not.
  const bool http_button =
      failed.http_version && (error_text.starts_with("ERR_SSL") || error_text.starts_with("ERR_CERT") ||
                              one_of(error_text, {"ERR_EMPTY_RESPONSE", "ERR_CONNECTION_RESET", "ERR_CONNECTION_CLOSED",
                                                  "ERR_CONNECTION_REFUSED"}));
  const bool game = carries_offline_game(error_text);

  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>This site can&#8217;t be reached</title><style>";
  html += kErrorStyle;
  html += "</style></head><body><main class=\"card\"><div class=\"ring\"></div><h1>";
  html += texts.heading;
  html += "</h1><p>";
  html += replace_host(texts.description, host);
  html += "</p><ul>";
  for (auto hint : texts.hints) {
    html += "<li>";
    html += hint;
    html += "</li>";
  }
  html += "</ul><div class=\"row\"><button id=\"retry\">Try again</button>";
  if (http_button) {
    // Dereferencing is valid here because http_button is true only when http_version holds a
    // value. Escaping keeps a quote in the address from ending the href.
    html += "<a class=\"btn\" href=\"" + escape_html(*failed.http_version) + "\">Open with http:// instead</a>";
  }
  html += "<a class=\"btn\" href=\"" + std::string(kMakerSite) + "\">Go to Kelvarin</a></div>";
  if (game) {
    html +=
        "<div class=\"game\"><canvas id=\"game\"></canvas><div class=\"hint\">No internet? Play Kelvarin Bounce "
        "while you wait.</div></div>";
  }
  html += "<div class=\"code\">" + escape_html(error_text) + "</div></main><script>";
  // Retry goes to the address that failed instead of reloading the current document. No quotes are
  // added around the value, so script_string has to supply a complete literal.
  html += "document.getElementById('retry').onclick=function(){location.href=" + script_string(failed_url) + ";};";
  html += "</script>";
  // The game's script comes after the canvas in the document, so the element already exists when
  // the script runs.
  if (game) {
    html += "<script>";
    html += bounce_game_script();
    html += "</script>";
  }
  html += "</body></html>";
  return html;
}

// The caller supplies proceed_tag and token, which are passed through unread to the Proceed
// script; whoever receives the console message must know both.
std::string certificate_warning_html(std::string_view error_text, std::string_view failed_url,
                                     std::string_view proceed_tag, std::string_view token) {
  const FailedAddress failed = read_failed_address(failed_url);
  const std::string host = escape_html(failed.host);
  const CertificateTexts texts = certificate_texts(error_text);
  auto url = base::parse_url(failed_url);
  // Asks about the host whatever the scheme, unlike http_version, which also requires https. It
  // chooses between the note on home devices and the stricter advice.
  const bool local = url && url->has_host() && privacy::is_local_host(url->hostname());

  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>Your connection is not private</title><style>";
  html += kWarningStyle;
  html += "</style></head><body><main class=\"card\">";
  html += kWarningTriangle;
  html += "<h1>Your connection is not private</h1><p>Attackers might be trying to steal your information from <b>" +
          host + "</b> (for example, passwords, messages or card numbers).</p>";
  html += "<div class=\"code\">" + escape_html(error_text) + "</div>";
  html += "<div class=\"row\"><button id=\"more\">Advanced</button><a class=\"btn safe\" href=\"" +
          std::string(kMakerSite) + "\">Back to safety</a></div>";
  html += "<section id=\"advanced\"><div class=\"why\"><b>";
  html += texts.headline;
  html += "</b></div><p>";
  html += texts.explanation;
  if (local) {
    html +=
        " Devices on your own network, such as a router or a printer, often use their own certificate, so this "
        "is common for <b>" +
        host + "</b>. Only continue if you know this device.";
  } else {
    html += " Do not continue if this is a bank, shop, email or any site where you sign in.";
  }
  // The button sits inside the hidden section, so the user has to open Advanced before Proceed can
  // be clicked.
  html += "</p><button id=\"go\" class=\"risk\">Proceed to " + host + " (unsafe)</button>";
  html +=
      "<div id=\"confirm\">Continuing once for this session. Kelvarin will not remember this choice after it "
      "closes.</div>";
  // No check of the error's name is needed as on the ordinary page, since a local https address is
  // enough here.
  if (failed.http_version) {
    html += "<a class=\"plain\" href=\"" + escape_html(*failed.http_version) +
            "\">Open the http:// version of this page instead</a>";
  }
  html += "</section></main><script>(function(){";
  // Uses failed.host and not the escaped host, because HTML entities would remain as literal text
  // inside a script string.
  html += "var tag=" + script_string(proceed_tag) + ",host=" + script_string(failed.host) +
          ",target=" + script_string(failed_url) + ",token=" + script_string(token) + ";";
  // The first click on Advanced finds no inline display value and so sets block. Proceed logs the
  // tag followed by JSON: tag "T:", host "a.example" and token "42" give
  // T:{"h":"a.example","t":"42"}. Navigation waits 500 ms, so the message goes out before the page
  // is left and the confirmation can be seen.
  html +=
      "var adv=document.getElementById('advanced');"
      "document.getElementById('more').onclick=function(){adv.style.display=adv.style.display==='block'?'none':'block';"
      "};"
      "document.getElementById('go').onclick=function(){document.getElementById('confirm').style.display='block';"
      "console.debug(tag+JSON.stringify({h:host,t:token}));setTimeout(function(){location.href=target;},500);};";
  html += "})();</script></body></html>";
  return html;
}

}  // namespace kelvarin::engine
