/*
 * Turns names proposed by servers and addresses into names that can be stored, finds free paths
 * for them and judges whether a file could run as a program. A raw name comes from
 * disposition_file_name or percent_decode_name and must pass safe_file_name before it is joined to
 * a folder. claim_target_name then looks for a free number and reserves it by creating the partial
 * file. No state is kept in memory: what exists on the disk decides which names are taken.
 */
#include "kelvarin/downloads/naming.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "kelvarin/base/text.h"

namespace kelvarin::downloads {

namespace fs = std::filesystem;

namespace {

// Counted in code points, unlike the limit in bytes further down. A longer name has its stem cut
// to kShortenedStem and keeps its extension.
constexpr std::size_t kLongestName = 150;
constexpr std::size_t kShortenedStem = 140;
// Bounds both the numbers tried for one name and the attempts to claim one.
constexpr int kMostNumbers = 9999;
// File systems take at most 255 bytes per name, and a name must still fit
// with its longest number " (9999)" and ".part" behind it.
constexpr std::size_t kLongestNameBytes = 255 - std::string_view(" (9999)").size() - std::string_view(".part").size();

// Marks that reorder text on screen: a name could show "exe.pdf" while
// ending in ".exe".
bool is_bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Covers control characters, the reordering marks and the characters Windows forbids in names.
// Slashes are not listed because safe_file_name has already cut the name at the last one.
bool is_replaced(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || is_bidi_control(cp)) return true;
  switch (cp) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*': return true;
    default: return false;
  }
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // next_code_point moves pos forward itself, which is why the loop has no step of its own.
  for (std::size_t pos = 0; pos < text.size();) out.push_back(base::next_code_point(text, pos));
  return out;
}

std::string to_utf8(const std::vector<char32_t>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) base::append_utf8(out, cps[i]);
  return out;
}

// Only the part before the first dot counts and case does not matter, so "nul.tar.gz" is reserved
// just like "NUL".
bool is_reserved_device(std::string_view name) {
  std::string_view before_dot = name.substr(0, name.find('.'));
  // Windows drops blanks before the extension: "CON .txt" is CON.
  while (!before_dot.empty() && before_dot.back() == ' ') before_dot.remove_suffix(1);
  std::string head = base::ascii_uppercase(before_dot);
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (auto r : plain)
    if (head == r) return true;
  // Matches COM1 to COM9 and LPT1 to LPT9, but not COM0 or COM10. The superscript digits take two
  // bytes in UTF-8, so they fail this size test and are compared separately.
  if (head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '1' && head[3] <= '9')
    return true;
  // COM and LPT with a superscript one, two or three are devices too.
  if ((head.starts_with("COM") || head.starts_with("LPT")) &&
      (head.substr(3) == "\u00b9" || head.substr(3) == "\u00b2" || head.substr(3) == "\u00b3"))
    return true;
  return false;
}

// Cuts the part before the extension, at a character boundary, until the
// whole name fits the byte limit.
std::string fit_byte_limit(std::string name) {
  // The limit is 255 - 7 - 5 = 243 bytes. A hundred characters of three bytes plus ".pdf" make
  // 304: the stem has room for 239, so 79 characters (237 bytes) stay and the result has 241.
  if (name.size() <= kLongestNameBytes) return name;
  std::string ext(name_extension(name));
  // Keeps the subtraction for room from wrapping below zero.
  if (ext.size() >= kLongestNameBytes) ext.clear();
  std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
  std::size_t room = kLongestNameBytes - ext.size();
  std::size_t cut = 0;
  for (std::size_t pos = 0; pos < stem.size();) {
    std::size_t next = pos;
    base::next_code_point(stem, next);
    if (next > room) break;
    cut = pos = next;
  }
  std::string out(stem.substr(0, cut));
  // The cut may leave blanks or dots at the end, which Windows drops.
  if (ext.empty()) {
    std::vector<char32_t> cps = code_points(out);
    std::size_t end = cps.size();
    while (end > 0 && (is_white_space(cps[end - 1]) || cps[end - 1] == U'.')) --end;
    out = to_utf8(cps, 0, end);
  }
  return out + ext;
}

// Looks at the entry itself, so even a link that points nowhere counts as taken. If the status
// cannot be read, the name counts as free and the search stops there instead of going through
// every number.
bool path_taken(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// Puts the number before the extension: "a.zip" with 2 becomes "a (2).zip". Number 0 means the
// plain name.
std::string candidate_name(std::string_view stem, std::string_view ext, int n) {
  if (n == 0) return std::string(stem) + std::string(ext);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

std::string part_of(const std::string& name) { return name + ".part"; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim_blanks(std::string_view text) { return base::trim_ascii_whitespace(text); }

}  // namespace

// The result includes the dot and points into the argument, which must outlive it. "a.tar.gz"
// gives ".gz". A name that starts with its only dot has no extension, and neither has one with
// more than 12 bytes after the last dot.
std::string_view name_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  if (name.size() - dot - 1 >= 13) return {};
  return name.substr(dot);
}

// The result can be empty, for "..." or "folder/" for instance, so callers need a name to fall
// back on.
std::string safe_file_name(std::string_view proposed) {
  // Both kinds of slash are cut on every platform: "../../a.txt" and "..\a.txt" both leave
  // "a.txt", so a proposed name cannot choose a folder.
  auto sep = proposed.find_last_of("/\\");
  if (sep != std::string_view::npos) proposed = proposed.substr(sep + 1);

  std::vector<char32_t> cps = code_points(proposed);
  for (auto& cp : cps)
    if (is_replaced(cp)) cp = U'_';

  // Leading dots would hide the file on Unix. This follows the replacement, so a tab at the end
  // has already become "_" and stays, while " ..report.pdf. " gives "report.pdf".
  std::size_t begin = 0, end = cps.size();
  while (begin < end && (is_white_space(cps[begin]) || cps[begin] == U'.')) ++begin;
  while (end > begin && (is_white_space(cps[end - 1]) || cps[end - 1] == U'.')) --end;
  std::string name = to_utf8(cps, begin, end);

  // 200 letters plus ".txt" are 204 characters and become 140 + 4 = 144.
  if (end - begin > kLongestName) {
    std::string ext(name_extension(name));
    std::vector<char32_t> stem = code_points(std::string_view(name).substr(0, name.size() - ext.size()));
    name = to_utf8(stem, 0, std::min(stem.size(), kShortenedStem)) + ext;
  }
  name = fit_byte_limit(std::move(name));
  // "CON.txt" becomes "_CON.txt". The added byte can push the name over the limit again, hence the
  // second fitting.
  if (!name.empty() && is_reserved_device(name)) name = fit_byte_limit("_" + name);
  return name;
}

std::string percent_decode_name(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present. An incomplete or wrong escape, as in "100%" or "%zz", is kept
    // as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Repaired only once all bytes are there, because one character can be spread over several
  // escapes: "%C3%A9" is a single letter.
  return base::sanitize_utf8(bytes);
}

// A number is free only if both the target and its partial file are. The answer reserves nothing,
// so another program can still take the name; claim_target_name closes that gap.
TargetPaths unique_target_name(const fs::path& folder, std::string_view name) {
  std::string_view ext = name_extension(name);
  std::string_view stem = name.substr(0, name.size() - ext.size());
  for (int n = 0; n <= kMostNumbers; ++n) {
    std::string candidate = candidate_name(stem, ext, n);
    fs::path target = folder / candidate;
    fs::path part = folder / part_of(candidate);
    if (!path_taken(target) && !path_taken(part)) return {target, part};
  }
  return {folder / std::string(name), folder / part_of(std::string(name))};
}

TargetPaths claim_target_name(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  // An error is ignored here because the open below then fails as well.
  fs::create_directories(folder, ec);
  for (int tries = 0; tries <= kMostNumbers; ++tries) {
    TargetPaths paths = unique_target_name(folder, name);
    // O_EXCL makes the check and the creation one step, so only one of two competing downloads
    // gets the name. The empty file stays behind as the reservation. On an error other than
    // EEXIST, a missing permission for example, another name would not help and the paths are
    // returned unclaimed.
    int fd = ::open(paths.part_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return paths;
    }
    // Another download (or program) took the name since we looked: look again.
    if (errno != EEXIST) return paths;
  }
  return unique_target_name(folder, name);
}

bool is_risky_file_type(std::string_view name) {
  static constexpr std::array<std::string_view, 29> risky = {
      "js",  "exe",  "msi",  "bat",     "cmd", "com",      "scr", "ps1",  "vbs", "vbe",
      "jse", "wsf",  "jar",  "reg",     "lnk", "hta",      "cpl", "msc",  "dll", "apk",
      "pif", "appx", "msix", "desktop", "sh",  "appimage", "run", "bash", "csh"};
  // Searches for the dot itself because name_extension finds nothing in a name such as ".desktop".
  // Only the last extension counts, in any case: "Setup.EXE" matches, "run.sh.txt" does not.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  std::string ext = base::ascii_lowercase(name.substr(dot + 1));
  for (auto r : risky)
    if (ext == r) return true;
  return false;
}

// Goes from cheap to costly: the name, then the permissions, then the first bytes. This catches a
// program that carries a harmless name.
bool is_risky_file(const std::filesystem::path& path, std::string_view name) {
  if (is_risky_file_type(name)) return true;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Opening something other than a regular file, such as a pipe, could block.
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  using std::filesystem::perms;
  if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none) return true;
  char head[4] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // Limited to the bytes actually read, so a file shorter than four bytes is compared correctly.
  const std::string_view start(head, n);
  // The literal is split because the E of "ELF" is a hex digit and would otherwise be read as part
  // of the \x7F escape.
  return start.starts_with(
             "\x7F"
             "ELF") ||
         start.starts_with("#!");
}

// Prefers "filename*=" over "filename=" wherever they stand in the header. The result is the
// server's own text, possibly with slashes, and still has to pass safe_file_name.
std::optional<std::string> disposition_file_name(std::string_view value) {
  // Lowercasing ASCII keeps the length, so positions found in the copy are valid in value too.
  std::string lower = base::ascii_lowercase(value);

  if (auto at = lower.find("filename*="); at != std::string::npos) {
    std::size_t from = at + 10;
    std::size_t to = value.find(';', from);
    std::string_view text = trim_blanks(value.substr(from, to == std::string_view::npos ? to : to - from));
    // charset'language'encoded-name; only the name is used, read as UTF-8.
    auto first = text.find('\'');
    // "UTF-8''a%20b.txt" leaves "a%20b.txt", which decodes to "a b.txt". Without two apostrophes
    // the text is used whole.
    if (first != std::string_view::npos) {
      auto second = text.find('\'', first + 1);
      if (second != std::string_view::npos) text = text.substr(second + 1);
    }
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    std::string name = percent_decode_name(text);
    // An empty result falls through to the plain form below.
    if (!name.empty()) return name;
  }

  // Cannot match the extended form, which has a "*" before the equals sign.
  if (auto at = lower.find("filename="); at != std::string::npos) {
    std::string_view rest = value.substr(at + 9);
    while (!rest.empty() && base::is_ascii_whitespace(rest.front())) rest.remove_prefix(1);
    std::string name;
    // Inside quotes a semicolon belongs to the name, as in "a;b.txt"; without them it ends the
    // name. If the closing quote is missing, the rest of the header is taken.
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      name = std::string(rest.substr(0, rest.find('"')));
    } else {
      name = std::string(trim_blanks(rest.substr(0, rest.find(';'))));
    }
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

}  // namespace kelvarin::downloads
