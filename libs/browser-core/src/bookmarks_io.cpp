/*
 * Writes bookmarks as a Netscape HTML file, reads them back from such HTML or from JSON, and
 * stores the result in the profile database. import_bookmarks picks a scanner by the first visible
 * character, then filters what the scanner found down to distinct web addresses. Input that cannot
 * be read gives an empty or shorter list, not an error. The database is touched only by
 * store_imported_bookmarks, a separate step that writes the kept list in one transaction and does
 * report failures.
 */
#include "kelvarin/core/bookmarks_io.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <unordered_set>

#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"

namespace kelvarin::core {

namespace {

// Opens the one list that kFooter closes, so the export is flat, without folders.
constexpr std::string_view kHeader =
    "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
    "<TITLE>Bookmarks</TITLE>\n"
    "<H1>Bookmarks</H1>\n"
    "<DL><p>\n";
constexpr std::string_view kFooter = "</DL><p>\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kMaxJsonDepth = 128;  // this many levels or more are refused

// `from` must not be empty: an empty needle matches at `pos` without moving it, and the loop would
// not end. Inserted text is not searched again, because the search resumes in `text` behind the
// match.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

// The deepest nesting of arrays and objects, counted outside strings, so
// the reader is never handed a document it would recurse into too far.
std::size_t json_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is jumped over, so an escaped quote does not end the
      // string and the brackets behind it stay uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // The answer is already a refusal here, so the scan stops: 127 nested arrays pass, the 128th
      // opening bracket ends the count.
      if (deepest >= kMaxJsonDepth) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test above keeps a stray closing bracket from wrapping the unsigned count below
      // zero.
      --depth;
    }
  }
  return deepest;
}

std::vector<ImportedBookmark> scan_json(std::string_view text) {
  std::vector<ImportedBookmark> found;
  if (json_depth(text) >= kMaxJsonDepth) return found;
  // The plain json type keeps members in a std::map: ascending byte order,
  // and a repeated name keeps its later value.
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  // The parser runs with exceptions off, so malformed JSON arrives as a discarded value and yields
  // no bookmarks.
  if (doc.is_discarded()) return found;
  collect_json_bookmarks(doc, found);
  return found;
}

// Finds links by plain search, without building a tree. The searches run on a lower-case copy so
// that tags match in either case, and the offsets found there cut `text`, where address and title
// keep their own case. This needs the lowering to preserve byte positions.
std::vector<ImportedBookmark> scan_html(std::string_view text) {
  std::vector<ImportedBookmark> found;
  const std::string lower = base::ascii_lowercase(text);
  const std::string_view low = lower;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = low.find("<a ", pos);
    if (open == std::string_view::npos) break;
    const std::size_t gt = low.find('>', open);
    if (gt == std::string_view::npos) break;
    const std::size_t close = low.find("</a>", gt);
    if (close == std::string_view::npos) break;
    // Moved on before the checks below, so that each `continue` resumes behind this link.
    pos = close + 4;

    const std::string_view tag = text.substr(open, gt - open);
    const std::size_t href = low.substr(open, gt - open).find("href=");
    if (href == std::string_view::npos) continue;
    // "href=" is five bytes long. In a tag that begins <A HREF="x", href is 3, quote_at is 8 and
    // end is 10, which leaves the one byte at 9 as the address. An unquoted address is skipped.
    const std::size_t quote_at = href + 5;
    if (quote_at >= tag.size() || (tag[quote_at] != '"' && tag[quote_at] != '\'')) continue;
    const std::size_t end = tag.find(tag[quote_at], quote_at + 1);
    if (end == std::string_view::npos) continue;

    std::string address = unescape_bookmark_html(tag.substr(quote_at + 1, end - quote_at - 1));
    std::string title = unescape_bookmark_html(base::trim_unicode_whitespace(text.substr(gt + 1, close - gt - 1)));
    if (title.empty()) title = address;
    found.push_back(ImportedBookmark{std::move(address), std::move(title)});
  }
  return found;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

// The ampersand goes first. Done later, it would escape the ampersands the other steps bring in,
// and "<" would end up as "&amp;lt;" instead of "&lt;".
std::string escape_bookmark_html(std::string_view text) {
  std::string out = replace_all(text, "&", "&amp;");
  out = replace_all(out, "<", "&lt;");
  out = replace_all(out, ">", "&gt;");
  return replace_all(out, "\"", "&quot;");
}

// The ampersand goes last here, so "&amp;lt;" comes back as the text "&lt;" and is not decoded
// twice into "<". Entities other than these five stay as written.
std::string unescape_bookmark_html(std::string_view text) {
  std::string out = replace_all(text, "&lt;", "<");
  out = replace_all(out, "&gt;", ">");
  out = replace_all(out, "&quot;", "\"");
  out = replace_all(out, "&#39;", "'");
  return replace_all(out, "&amp;", "&");
}

std::string export_bookmarks_html(std::span<const BookmarkEntry> entries) {
  std::string out(kHeader);
  for (const BookmarkEntry& e : entries) {
    out += "    <DT><A HREF=\"";
    out += escape_bookmark_html(e.url);
    out += "\">";
    out += escape_bookmark_html(e.title);
    out += "</A>\n";
  }
  out += kFooter;
  return out;
}

// An object is a bookmark when its "type" is the string "url" and its "url" is a string; the
// address stands in for a missing or non-string name. The recursion has no limit of its own and
// relies on scan_json having checked the depth.
void collect_json_bookmarks(const nlohmann::json& value, std::vector<ImportedBookmark>& out) {
  if (value.is_array()) {
    for (const auto& item : value) collect_json_bookmarks(item, out);
    return;
  }
  if (!value.is_object()) return;
  const auto type = value.find("type");
  const auto url = value.find("url");
  if (type != value.end() && type->is_string() && type->get_ref<const std::string&>() == "url" && url != value.end() &&
      url->is_string()) {
    const auto name = value.find("name");
    const std::string& address = url->get_ref<const std::string&>();
    out.push_back(ImportedBookmark{
        address, name != value.end() && name->is_string() ? name->get_ref<const std::string&>() : address});
  }
  // Runs for bookmark objects too, so entries nested in one are also found. The visiting order
  // matters, because import_bookmarks keeps the first of equal addresses.
  for (const auto& [key, member] : value.items()) collect_json_bookmarks(member, out);
}

std::vector<ImportedBookmark> import_bookmarks(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // The text must be UTF-8 so that nothing undecodable reaches the store.
  if (!base::is_valid_utf8(text)) return {};
  const std::string_view rest = base::trim_leading_unicode_whitespace(text);
  // Only text that starts with an opening brace is read as JSON; a top-level array goes to the
  // HTML scanner.
  std::vector<ImportedBookmark> found = !rest.empty() && rest.front() == '{' ? scan_json(text) : scan_html(text);

  std::vector<ImportedBookmark> kept;
  kept.reserve(found.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(found.size());
  for (ImportedBookmark& b : found) {
    if (!base::is_web_address(b.address)) continue;
    // The views point into `found`, which is not touched again.
    if (!seen.insert(b.address).second) continue;
    // Copied, not moved: a move would change the string that the view in `seen` points at, and
    // later lookups would compare the wrong bytes.
    kept.push_back(b);
  }
  return kept;
}

// The connection must not be in a transaction already, as SQLite refuses a nested BEGIN. IMMEDIATE
// asks for the write lock at once, so a database locked by another writer fails here and not
// halfway through the list.
std::expected<std::size_t, StoreError> store_imported_bookmarks(ProfileDatabase& db,
                                                                std::span<const ImportedBookmark> bookmarks) {
  sqlite3* raw = db.connection();
  if (!exec(raw, "BEGIN IMMEDIATE")) {
    return std::unexpected(StoreError{StoreErrorKind::DatabaseFailed, std::string("begin: ") + sqlite3_errmsg(raw)});
  }
  std::size_t stored = 0;
  for (const ImportedBookmark& b : bookmarks) {
    auto r = add_bookmark(db, b.address, b.title);
    if (r) {
      // A refused address is skipped and not counted: three bookmarks with one refused return 2.
      // Other errors undo the whole import.
      ++stored;
    } else if (r.error().kind != StoreErrorKind::AddressRefused) {
      exec(raw, "ROLLBACK");
      return std::unexpected(r.error());
    }
  }
  if (!exec(raw, "COMMIT")) {
    // The message is copied before the ROLLBACK, which replaces the connection's error text. A
    // failed COMMIT can leave the transaction open, so it is ended here.
    StoreError e{StoreErrorKind::DatabaseFailed, std::string("commit: ") + sqlite3_errmsg(raw)};
    exec(raw, "ROLLBACK");
    return std::unexpected(std::move(e));
  }
  return stored;
}

}  // namespace kelvarin::core
