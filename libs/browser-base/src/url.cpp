// The URL parser's state machine, the serialiser and the component setters.

#include <cstring>
#include <limits>

#include "url_internal.h"

namespace kelvarin::base {

using namespace url_detail;

namespace {

// A URL record while it is being built; the path is kept serialised
// ("/a/b" for a list of segments, the raw text for an opaque path).
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::None;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  bool opaque_path = false;
  // A flag of its own, because "x?" with an empty query must serialise differently from "x". The
  // same holds for has_fragment and a bare "#".
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  // Every field has to be listed here: parse reuses one record per thread, so a field left out
  // would carry its value into the next address. clear() keeps the capacity, which is the point of
  // the reuse.
  void reset() {
    scheme.clear();
    username.clear();
    password.clear();
    host_kind = HostKind::None;
    host.clear();
    port.reset();
    path.clear();
    opaque_path = false;
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
  }
  // Keeps reused buffers from holding on to the memory of one huge address.
  void release_if_large() {
    constexpr std::size_t kKeep = 64 * 1024;
    for (std::string* s : {&scheme, &username, &password, &host, &path, &query, &fragment}) {
      // Swapping with a temporary gives the memory back; clear() would only set the length to
      // zero.
      if (s->capacity() > kKeep) std::string().swap(*s);
    }
  }
};

// Takes both spellings, "C:" and "C|". The normalized check below takes only the colon form, which
// is what the Path state writes into a finished path.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':'; }

// Looks only at the start of the remaining input. A drive letter counts when the text ends there
// or a separator follows, so "C:/x" and "C|" match but "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_ascii_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Lowers only `a`, so `b` must already be in lower case.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }

bool is_double_dot(std::string_view s) { return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e"); }

// Counts slashes, which equals the number of segments because each segment of a list path is
// stored with its leading slash: "/a/b" gives 2, and "/a/" gives 2 with an empty last segment.
std::size_t path_segment_count(std::string_view path) {
  std::size_t n = 0;
  for (char c : path) n += c == '/';
  return n;
}

// Expects the path to be empty or to start with '/'. For "/C:/x" the next slash is at 3, so two
// characters from index 1 are returned: "C:".
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Drops the last segment with its slash: "/a/b" becomes "/a" and "/a" becomes "". A file path that
// is just a drive, such as "/C:", stays as it is, so ".." cannot climb above the drive. A
// non-empty path must contain a slash, or rfind would return npos and the resize would throw.
void shorten_path(Record& r) {
  if (r.path.empty()) return;
  if (r.scheme == "file" && path_segment_count(r.path) == 1 && is_normalized_drive_letter(first_segment(r.path))) {
    return;
  }
  r.path.resize(r.path.rfind('/'));
}

std::expected<Url, Error> fail(const char* why) { return std::unexpected(Error{std::string("Invalid URL: ") + why}); }

// Outside 0 to 255, so the end of the input cannot be confused with any byte, a NUL included.
constexpr int kEof = -1;

// Tells the parse loop how to read the byte at the current position. A state may hand over without
// consuming its byte by stepping the position back first; the loop's own increment then lands on
// the same byte again.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

// The one place here that fills in a Url's offsets. The setters further down turn a Url into a
// record, change a field and serialise again, so they never adjust offsets by hand.
struct UrlBuilder {
  static Url serialize(const Record& r);
  static Record to_record(const Url& u);
  static std::expected<Url, Error> parse(std::string_view input, const Url* base);
};

// Writes the href from left to right and notes each boundary as it passes it. Absent parts get an
// empty range at the current position, so the accessors can slice without checking first. Offsets
// are 32 bits wide, and parse checks the total length before it calls this.
Url UrlBuilder::serialize(const Record& r) {
  Url u;
  std::string& h = u.href_;
  h.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.host.size() + r.path.size() + r.query.size() +
            r.fragment.size() + 16);
  h += r.scheme;
  u.scheme_end_ = static_cast<std::uint32_t>(h.size());
  h.push_back(':');
  auto at = [&] { return static_cast<std::uint32_t>(h.size()); };
  if (r.host_kind != HostKind::None) {
    h += "//";
    // All four start out equal, which is the right answer when there are no credentials. With
    // "u:p@h" the ranges become "u" and "p", and neither the ':' nor the '@' belongs to one.
    u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = at();
    if (!r.username.empty() || !r.password.empty()) {
      h += r.username;
      u.username_end_ = at();
      if (!r.password.empty()) {
        h.push_back(':');
        u.password_begin_ = at();
        h += r.password;
      } else {
        u.password_begin_ = at();
      }
      u.password_end_ = at();
      h.push_back('@');
    }
    u.host_begin_ = at();
    h += r.host;
    // host_end_ is fixed before the port is written, so hostname() excludes the port while host()
    // can extend its slice to port_end_.
    u.host_end_ = u.port_begin_ = u.port_end_ = at();
    if (r.port) {
      h.push_back(':');
      u.port_begin_ = at();
      h += std::to_string(*r.port);
      u.port_end_ = at();
    }
  } else {
    u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = at();
    u.host_begin_ = u.host_end_ = u.port_begin_ = u.port_end_ = at();
    // Keep "//" at the start of a host-less path from reading as an authority.
    if (!r.opaque_path && r.path.size() >= 2 && r.path[0] == '/' && r.path[1] == '/') h += "/.";
  }
  // Taken after the optional "/." so that pathname() does not include it. A record made from this
  // Url therefore gets the plain path back, and serialising again adds the marker once, not twice.
  u.path_begin_ = at();
  h += r.path;
  u.path_end_ = at();
  // Set before the '?' is written; with a query, both move past it. search() relies on the '?'
  // being exactly one character before query_begin_.
  u.query_begin_ = u.query_end_ = at();
  if (r.has_query) {
    h.push_back('?');
    u.query_begin_ = at();
    h += r.query;
    u.query_end_ = at();
  }
  // The fragment needs no end offset, since it runs to the end of the href.
  u.fragment_begin_ = at();
  if (r.has_fragment) {
    h.push_back('#');
    u.fragment_begin_ = at();
    h += r.fragment;
  }
  u.has_query_ = r.has_query;
  u.has_fragment_ = r.has_fragment;
  u.opaque_path_ = r.opaque_path;
  u.host_kind_ = r.host_kind;
  u.port_ = r.port;
  return u;
}

// The inverse of serialize. The parts are copied in the form they have in the href, already
// percent-encoded, so they must not be encoded a second time.
Record UrlBuilder::to_record(const Url& u) {
  Record r;
  r.scheme = u.scheme();
  r.username = u.username();
  r.password = u.password();
  r.host_kind = u.host_kind_;
  r.host = u.hostname();
  r.port = u.port_;
  r.path = u.pathname();
  r.opaque_path = u.opaque_path_;
  r.has_query = u.has_query_;
  if (auto q = u.query()) r.query = *q;
  r.has_fragment = u.has_fragment_;
  if (auto f = u.fragment()) r.fragment = *f;
  return r;
}

std::expected<Url, Error> UrlBuilder::parse(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and
  // newlines anywhere; copy only when there is something to remove.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // One pass to learn whether the text needs either copy below; eight bytes
  // at a time, looking closer only at words holding a control or non-ASCII byte.
  unsigned seen = 0;
  {
    // Subtracting 0x20 from each byte sets the high bit for bytes below 0x20, and OR-ing in the
    // word itself catches bytes from 0x80 up. A borrow can flag a neighbouring byte as well, but
    // it starts only at a real control byte, so a skipped word holds neither kind. Plain ASCII
    // text passes without a closer look.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    auto classify = [&seen](char c) {
      seen |= (c == '\t' || c == '\n' || c == '\r') ? 1U : 0U;
      seen |= static_cast<unsigned char>(c) >= 0x80 ? 2U : 0U;
    };
    std::size_t i = 0;
    for (; i + 8 <= raw.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, raw.data() + i, 8);
      if (((w | (w - kOnes * 0x20)) & kHigh) == 0) continue;
      for (std::size_t k = 0; k < 8; ++k) classify(raw[i + k]);
    }
    for (; i < raw.size(); ++i) classify(raw[i]);
  }
  // Bit 0 of `seen` means a tab or newline, bit 1 a byte outside ASCII.
  const bool has_tab_or_newline = seen & 1, has_non_ascii = seen & 2;
  std::string cleaned;
  if (has_tab_or_newline) {
    cleaned.reserve(raw.size());
    for (char c : raw) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    // From here `raw` may view `cleaned`, and below `repaired`, so both strings have to outlive
    // the whole state machine.
    raw = cleaned;
  }
  std::string repaired;
  if (has_non_ascii && repair_utf8(raw, repaired)) raw = repaired;

  const std::string_view in = raw;
  // Signed, because the position drops to -1 when a state at the first byte asks for that byte to
  // be read again.
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  // The record is per thread scratch space so that its buffers are reused:
  // a parse then allocates little more than the href itself.
  thread_local Record scratch;
  Record& url = scratch;
  url.reset();
  // A destructor does the trimming so that it also runs on each early failure return. On success
  // it runs after serialize has built the result from the record.
  struct Trim {
    Record& r;
    ~Trim() { r.release_if_large(); }
  } trim{url};
  bool special = false;
  State state = State::SchemeStart;
  std::ptrdiff_t p = 0;
  std::ptrdiff_t bs = 0;  // start of the text the current state collects
  // A bracketed host contains colons of its own; inside_brackets keeps the Host state from taking
  // one of them as the start of a port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // True while url.path ends in a segment still being collected, which starts at seg_begin, just
  // after its slash. An index is kept because the string may reallocate as it grows.
  bool seg_open = false;
  std::size_t seg_begin = 0;

  auto remaining_starts_with = [&](char ch) { return p + 1 < n && in[static_cast<std::size_t>(p + 1)] == ch; };
  auto rest_from = [&](std::ptrdiff_t i) {
    return i < n ? in.substr(static_cast<std::size_t>(i)) : std::string_view{};
  };
  // The text from bs up to, but not including, the current byte.
  auto collected = [&] { return in.substr(static_cast<std::size_t>(bs), static_cast<std::size_t>(p - bs)); };
  auto copy_base_authority = [&] {
    url.username = base->username();
    url.password = base->password();
    url.host_kind = base->host_kind();
    url.host = base->hostname();
    url.port = base->port_number();
  };
  // Also drops a query already copied from the base, since the Query state appends to what is
  // there.
  auto set_query = [&](std::string_view q) {
    url.has_query = true;
    url.query.assign(q);
  };
  // Collecting begins after the current byte. A caller that wants the current byte included must
  // therefore step p back before the call, not after it, if the next state reads collected().
  auto enter = [&](State s) {
    state = s;
    bs = p + 1;
    if (s == State::Path) seg_open = false;
  };
  const ByteSet& path_set = encode_set(PercentEncodeSet::Path);
  auto at = [&](std::ptrdiff_t i) -> int {
    return i < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : kEof;
  };
  // States that only collect text skip ahead to the next byte that matters.
  auto skip_until = [&](auto stop) {
    while (p < n && !stop(in[static_cast<std::size_t>(p)])) ++p;
    return at(p);
  };

  for (;;) {
    int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
          // Set directly instead of through enter(), because the letter just seen is itself part
          // of the scheme.
          state = State::Scheme;
          bs = p;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        c = skip_until([](char ch) { return !(is_ascii_alnum(ch) || ch == '+' || ch == '-' || ch == '.'); });
        if (c != kEof && (is_ascii_alnum(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) { break; }
        if (c == ':') {
          url.scheme.clear();
          for (char ch : collected()) url.scheme.push_back(ascii_lower(ch));
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            enter(State::File);
          } else if (special && base && base->scheme() == url.scheme) {
            enter(State::SpecialRelativeOrAuthority);
          } else if (special) {
            enter(State::SpecialAuthoritySlashes);
          } else if (remaining_starts_with('/')) {
            ++p;
            enter(State::PathOrAuthority);
          } else {
            url.opaque_path = true;
            enter(State::OpaquePath);
          }
        } else {
          state = State::NoScheme;
          // What looked like a scheme had no colon after it, so reading starts over; the loop's
          // increment turns -1 into 0. "foo/bar" stops at the slash and is then read as a relative
          // path.
          p = -1;
        }
        break;

      case State::NoScheme:
        // An opaque path has no segments to resolve against, so such a base accepts nothing but a
        // new fragment.
        if (!base || (base->has_opaque_path() && c != '#')) return fail("relative address without a base");
        if (base->has_opaque_path()) {
          url.scheme = base->scheme();
          special = is_special_scheme(url.scheme);
          url.path = base->pathname();
          url.opaque_path = true;
          url.has_query = base->query().has_value();
          url.query = base->query().value_or("");
          url.has_fragment = true;
          enter(State::Fragment);
        } else {
          state = base->scheme() == "file" ? State::File : State::Relative;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // Only two slashes start a new authority here. "https:/x" against an https base goes on as
        // the relative "/x".
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
          enter(State::SpecialAuthorityIgnoreSlashes);
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          enter(State::Authority);
        } else {
          enter(State::Path);
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme();
        special = is_special_scheme(url.scheme);
        if (c == '/' || (special && c == '\\')) {
          enter(State::RelativeSlash);
        } else {
          copy_base_authority();
          // The base's path and query are taken first, then cut back according to what follows.
          // Empty input keeps both, "?" replaces the query, and "#" keeps both and adds a
          // fragment. The base's own fragment is not inherited.
          url.path = base->pathname();
          url.has_query = base->query().has_value();
          url.query = base->query().value_or("");
          if (c == '?') {
            set_query({});
            enter(State::Query);
          } else if (c == '#') {
            url.has_fragment = true;
            enter(State::Fragment);
          } else if (c != kEof) {
            url.has_query = false;
            url.query.clear();
            // A relative path replaces the last segment: base path "/a/b" with "c" is cut to "/a"
            // and becomes "/a/c".
            shorten_path(url);
            --p;
            enter(State::Path);
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          enter(State::SpecialAuthorityIgnoreSlashes);
        } else if (c == '/') {
          enter(State::Authority);
        } else {
          // Only the authority comes from the base. The path is still empty, so "/x" replaces the
          // base's path entirely.
          copy_base_authority();
          --p;
          enter(State::Path);
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        enter(State::SpecialAuthorityIgnoreSlashes);
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          --p;
          enter(State::Authority);
        }
        break;

      case State::Authority:
        c = skip_until(
            [&](char ch) { return ch == '@' || ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\'); });
        if (c == '@') {
          // Picked before this piece is split: the "%40" stands for the previous '@', which turned
          // out to belong to the credentials, in the part being collected at that time.
          std::string& first = password_token_seen ? url.password : url.username;
          if (at_sign_seen) first += "%40";
          at_sign_seen = true;
          std::string_view buf = collected();
          const ByteSet& set = encode_set(PercentEncodeSet::Userinfo);
          if (!password_token_seen) {
            // Only the first colon divides name from password. "a@b:c@h" gives username "a%40b"
            // and password "c"; "u:p@q@h" gives password "p%40q".
            std::size_t colon = buf.find(':');
            if (colon != std::string_view::npos) {
              password_token_seen = true;
              append_encoded(url.username, buf.substr(0, colon), set);
              append_encoded(url.password, buf.substr(colon + 1), set);
            } else {
              append_encoded(url.username, buf, set);
            }
          } else {
            append_encoded(url.password, buf, set);
          }
          bs = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && p == bs) return fail("credentials without a host");
          // Without a further '@' the text since bs is the host and port. Going back to just
          // before it lets the Host state read it again, and enter() puts bs at the same place.
          p = bs - 1;
          enter(State::Host);
        }
        break;

      case State::Host:
        c = skip_until([&](char ch) {
          return ch == ':' || ch == '/' || ch == '?' || ch == '#' || ch == '[' || ch == ']' || (special && ch == '\\');
        });
        if (c == ':' && !inside_brackets) {
          // A port needs a host in front of it, whatever the scheme.
          if (p == bs) return fail("missing host");
          auto kind = parse_host_into(collected(), special, url.host);
          if (!kind) return fail(kind.error());
          url.host_kind = *kind;
          enter(State::Port);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (special && p == bs) return fail("missing host");
          auto kind = parse_host_into(collected(), special, url.host);
          if (!kind) return fail(kind.error());
          url.host_kind = *kind;
          --p;
          enter(State::PathStart);
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
        }
        break;

      case State::Port:
        c = skip_until([](char ch) { return !is_ascii_digit(ch); });
        if (c != kEof && is_ascii_digit(static_cast<char>(c))) break;
        if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (p != bs) {
            std::uint32_t port = 0;
            for (char d : collected()) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after every digit, so the value never exceeds 655359 before it is refused
              // and cannot overflow, however many digits there are. Leading zeros are harmless:
              // "0080" is 80.
              if (port > 65535) return fail("port out of range");
            }
            auto def = default_port(url.scheme);
            if (def && *def == port)
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
          }
          --p;
          enter(State::PathStart);
        } else {
          return fail("invalid port");
        }
        break;

      case State::File:
        url.scheme = "file";
        special = true;
        // A file address has a host part even when it is blank, so it serialises with "//".
        url.host_kind = HostKind::Empty;
        url.host.clear();
        if (c == '/' || c == '\\') {
          enter(State::FileSlash);
        } else if (base && base->scheme() == "file") {
          url.host_kind = base->host_kind();
          url.host = base->hostname();
          url.path = base->pathname();
          url.has_query = base->query().has_value();
          url.query = base->query().value_or("");
          if (c == '?') {
            set_query({});
            enter(State::Query);
          } else if (c == '#') {
            url.has_fragment = true;
            enter(State::Fragment);
          } else if (c != kEof) {
            url.has_query = false;
            url.query.clear();
            // A drive letter in the input replaces the base's path: "D:/x" against "/C:/a" gives
            // "/D:/x". Other text replaces just the last segment.
            if (!starts_with_drive_letter(rest_from(p)))
              shorten_path(url);
            else
              url.path.clear();
            --p;
            enter(State::Path);
          }
        } else {
          --p;
          enter(State::Path);
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          enter(State::FileHost);
        } else {
          if (base && base->scheme() == "file") {
            url.host_kind = base->host_kind();
            url.host = base->hostname();
            std::string_view base_first = first_segment(base->pathname());
            if (!starts_with_drive_letter(rest_from(p)) && is_normalized_drive_letter(base_first)) {
              url.path.push_back('/');
              url.path += base_first;
            }
          }
          --p;
          enter(State::Path);
        }
        break;

      case State::FileHost:
        c = skip_until([](char ch) { return ch == '/' || ch == '\\' || ch == '?' || ch == '#'; });
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          std::string_view buf = collected();
          --p;
          if (is_windows_drive_letter(buf)) {
            // The "host" was really a drive letter: it starts the path.
            enter(State::Path);
            // The letter is put in as an open first segment, after enter() has cleared seg_open.
            // When the Path state closes it, seg_begin is 1, so "C|" is rewritten to "C:".
            url.path.push_back('/');
            seg_begin = url.path.size();
            url.path += buf;
            seg_open = true;
          } else if (buf.empty()) {
            url.host_kind = HostKind::Empty;
            url.host.clear();
            enter(State::PathStart);
          } else {
            url.host.clear();
            auto kind = parse_host_into(buf, true, url.host);
            if (!kind) return fail(kind.error());
            url.host_kind = *kind;
            // For files, "localhost" means the same as no host, so both spellings give the same
            // address.
            if (url.host == "localhost") {
              url.host.clear();
              url.host_kind = HostKind::Empty;
            }
            enter(State::PathStart);
          }
        }
        break;

      case State::PathStart:
        if (special) {
          if (c != '/' && c != '\\') --p;
          enter(State::Path);
        } else if (c == '?') {
          set_query({});
          enter(State::Query);
        } else if (c == '#') {
          url.has_fragment = true;
          enter(State::Fragment);
        } else if (c != kEof) {
          if (c != '/') --p;
          enter(State::Path);
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // A separator with nothing collected before it is an empty segment and is kept: "/a//b"
          // has three segments, and the trailing slash of "/a/" comes from here.
          if (!seg_open) {
            url.path.push_back('/');
            seg_begin = url.path.size();
          }
          std::string_view seg{url.path.data() + seg_begin, url.path.size() - seg_begin};
          if (is_double_dot(seg)) {
            // First removes the ".." itself, then the segment before it: "/a/b/.." shrinks to
            // "/a/b" and then "/a". At the end of the path a slash is added, giving "/a/"; when a
            // slash follows in the input, the next segment brings its own.
            url.path.resize(seg_begin - 1);
            shorten_path(url);
            if (!slash) url.path.push_back('/');
          } else if (is_single_dot(seg)) {
            url.path.resize(seg_begin - 1);
            if (!slash) url.path.push_back('/');
          } else if (url.scheme == "file" && seg_begin == 1 && is_windows_drive_letter(seg)) {
            // seg_begin + 1 is the second character of the segment, the '|' in "/C|".
            url.path[seg_begin + 1] = ':';
          }
          seg_open = false;
          if (c == '?') {
            set_query({});
            enter(State::Query);
          } else if (c == '#') {
            url.has_fragment = true;
            enter(State::Fragment);
          }
        } else {
          if (!seg_open) {
            url.path.push_back('/');
            seg_begin = url.path.size();
            seg_open = true;
          }
          // Encodes the whole run up to the next separator in one call. p ends on the last byte of
          // the run, so the loop's increment reaches the separator.
          std::ptrdiff_t q = p;
          while (q < n) {
            char ch = in[static_cast<std::size_t>(q)];
            if (ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\')) break;
            ++q;
          }
          append_encoded(url.path, in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(q - p)), path_set);
          p = q - 1;
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          set_query({});
          enter(State::Query);
        } else if (c == '#') {
          url.has_fragment = true;
          enter(State::Fragment);
        } else if (c == ' ') {
          // A space right before the query or fragment would be
          // lost when those are removed; keep it visible.
          if (remaining_starts_with('?') || remaining_starts_with('#'))
            url.path += "%20";
          else
            url.path.push_back(' ');
        } else if (c != kEof) {
          std::ptrdiff_t q = p;
          while (q < n && in[static_cast<std::size_t>(q)] != '?' && in[static_cast<std::size_t>(q)] != '#' &&
                 in[static_cast<std::size_t>(q)] != ' ') {
            ++q;
          }
          append_encoded(url.path, in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(q - p)),
                         encode_set(PercentEncodeSet::C0Control));
          p = q - 1;
        }
        break;

      case State::Query:
        if (c != '#' && c != kEof) {
          // Only '#' ends a query, so the search can jump straight to it; '?' and '/' are ordinary
          // text here.
          std::size_t hash = in.find('#', static_cast<std::size_t>(p));
          p = hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
          c = at(p);
        }
        if (c == '#' || c == kEof) {
          append_encoded(url.query, collected(),
                         encode_set(special ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query));
          if (c == '#') {
            url.has_fragment = true;
            enter(State::Fragment);
          }
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          // Nothing ends a fragment, so the rest of the input is taken at once, later '#'
          // characters included.
          append_encoded(url.fragment, in.substr(static_cast<std::size_t>(p)), encode_set(PercentEncodeSet::Fragment));
          p = n;
        }
        break;
    }
    // The end of the input is handled as a step of its own with c equal to kEof. A state that
    // steps back there leaves p at n - 1, so the next state sees the end too; one that does not
    // finishes the parse.
    if (p >= n) break;
    ++p;
  }

  // 16 leaves room for the separators and the port, at most 13 characters: ':', "//", ':', '@',
  // ':', five digits, '?' and '#'.
  std::size_t total = url.scheme.size() + url.username.size() + url.password.size() + url.host.size() +
                      url.path.size() + url.query.size() + url.fragment.size() + 16;
  if (total > std::numeric_limits<std::uint32_t>::max()) return fail("address too long");
  return serialize(url);
}

// ---- accessors ----

namespace {
// Offsets are written in ascending order, so end - begin cannot wrap. The view points into the
// Url's own href and is valid only as long as that string is.
std::string_view slice(const std::string& s, std::uint32_t begin, std::uint32_t end) {
  return std::string_view(s).substr(begin, end - begin);
}
}  // namespace

std::string_view Url::protocol() const { return slice(href_, 0, scheme_end_ + 1); }
std::string_view Url::scheme() const { return slice(href_, 0, scheme_end_); }
std::string_view Url::username() const { return slice(href_, username_begin_, username_end_); }
std::string_view Url::password() const { return slice(href_, password_begin_, password_end_); }
// Ends at the port when there is one: "h:8080" where hostname() gives "h".
std::string_view Url::host() const { return slice(href_, host_begin_, port_ ? port_end_ : host_end_); }
std::string_view Url::hostname() const { return slice(href_, host_begin_, host_end_); }
std::string_view Url::port() const { return slice(href_, port_begin_, port_end_); }
std::optional<std::uint16_t> Url::port_number() const { return port_; }
// port_ is empty for a default port too, so callers that need a number to connect to should use
// this.
std::optional<std::uint16_t> Url::port_or_default() const { return port_ ? port_ : default_port(scheme()); }
std::string_view Url::pathname() const { return slice(href_, path_begin_, path_end_); }

std::string_view Url::search() const {
  // A bare "?" gives an empty result here, while query() returns an empty but present value for
  // it.
  if (!has_query_ || query_end_ == query_begin_) return {};
  return slice(href_, query_begin_ - 1, query_end_);
}

std::string_view Url::hash() const {
  if (!has_fragment_ || fragment_begin_ == href_.size()) return {};
  return slice(href_, fragment_begin_ - 1, static_cast<std::uint32_t>(href_.size()));
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  return slice(href_, query_begin_, query_end_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return slice(href_, fragment_begin_, static_cast<std::uint32_t>(href_.size()));
}

bool Url::is_special() const { return is_special_scheme(scheme()); }

std::string Url::without_fragment() const {
  if (!has_fragment_) return href_;
  // Cuts one character before the fragment, which takes the '#' away as well.
  return href_.substr(0, fragment_begin_ - 1);
}

std::string Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    auto inner = parse_url(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (!is_special_scheme(s) || s == "file") return "null";
  std::string out;
  // This comes to port_end_, which is at least as long as the result, so the string is not grown
  // again.
  out.reserve(host_begin_ + (port_end_ - host_begin_));
  out += s;
  out += "://";
  out += host();
  return out;
}

// ---- entry points ----

std::expected<Url, Error> parse_url(std::string_view input, const Url* base) { return UrlBuilder::parse(input, base); }

std::expected<Url, Error> parse_url(std::string_view input, std::string_view base) {
  // The parsed base is a value of its own, so the second parse can reuse the thread's scratch
  // record without disturbing it.
  auto b = UrlBuilder::parse(base, nullptr);
  if (!b) return std::unexpected(Error{"Invalid URL: invalid base address"});
  return UrlBuilder::parse(input, &*b);
}

namespace {
// Removes the same three characters as parse does, but keeps leading and trailing spaces, which
// are part of a value given to a setter.
std::string without_tabs_and_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}
}  // namespace

// No value removes the fragment together with its '#'; an empty value leaves a bare '#'. The text
// is given without a leading '#', which this does not strip.
Url with_fragment(const Url& url, std::optional<std::string_view> fragment) {
  Record r = UrlBuilder::to_record(url);
  r.fragment.clear();
  r.has_fragment = fragment.has_value();
  if (fragment) {
    std::string repaired, clean = without_tabs_and_newlines(*fragment);
    append_encoded(r.fragment, repair_utf8(clean, repaired) ? repaired : clean, encode_set(PercentEncodeSet::Fragment));
  }
  return UrlBuilder::serialize(r);
}

Url with_query(const Url& url, std::optional<std::string_view> query) {
  Record r = UrlBuilder::to_record(url);
  r.query.clear();
  r.has_query = query.has_value();
  if (query) {
    std::string repaired, clean = without_tabs_and_newlines(*query);
    // The encoding set follows the scheme, as in the Query state, so setting a query and parsing
    // it encode the text alike.
    append_encoded(r.query, repair_utf8(clean, repaired) ? repaired : clean,
                   encode_set(url.is_special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query));
  }
  return UrlBuilder::serialize(r);
}

// Returns the address unchanged when the new scheme is not acceptable. Text after a colon is
// ignored, so "https:" and "https" are equivalent.
Url with_scheme(const Url& url, std::string_view scheme) {
  std::string clean = without_tabs_and_newlines(scheme);
  std::string_view text = clean;
  if (std::size_t colon = text.find(':'); colon != std::string_view::npos) text = text.substr(0, colon);
  if (text.empty() || !is_ascii_alpha(text[0])) return url;
  std::string lowered;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return url;
    lowered.push_back(ascii_lower(c));
  }
  // Special and other schemes follow different rules for hosts and paths, so a finished address
  // cannot move from one group to the other.
  if (is_special_scheme(lowered) != url.is_special()) return url;
  // The parser gives file addresses neither credentials nor a port, and the next check keeps a
  // file address without a host from gaining a scheme that requires one.
  if ((url.has_credentials() || url.port_number()) && lowered == "file") return url;
  if (url.scheme() == "file" && url.host_kind() == HostKind::Empty) return url;
  Record r = UrlBuilder::to_record(url);
  r.scheme = std::move(lowered);
  if (r.port && default_port(r.scheme) == r.port) r.port.reset();
  return UrlBuilder::serialize(r);
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// A port equal to this value is left out of the address. "file" is special but has no port, so it
// gets no value.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_web_address(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

// What follows "view-source:" is not examined.
bool shows_web_page(std::string_view address) { return is_web_address(address) || address.starts_with("view-source:"); }

}  // namespace kelvarin::base
