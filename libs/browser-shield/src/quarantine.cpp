// The quarantine folder: masked copies beside their JSON records, written
// copy first, record second, and only then the flagged file removed.

#include "kelvarin/shield/quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "file_util.h"
#include "kelvarin/base/files.h"
#include "kelvarin/base/json.h"
#include "kelvarin/base/text.h"

namespace kelvarin::shield {

namespace {

// Keeps flagged files as XOR-masked copies in one folder, where an item's id names both the copy
// (.qtn) and its JSON record (.json). quarantine_file picks a free id, masks the file, writes the
// record and then unlinks the original; restore_quarantined reads the record, unmasks the copy
// through the same routine and then drops the pair. Listing goes by the records alone. The folder
// holds all the state, and ids given by callers are checked before they become part of a path.
constexpr unsigned char kMask = 0xA5;  // both directions; changing it strands every stored copy
constexpr std::size_t kCopyBufferBytes = 0x40000;
// Counted in code points, not bytes; see first_chars.
constexpr std::size_t kMaxSourceUrlChars = 500;

// write may take only part of the data, so the loop advances by what was accepted until nothing is
// left. A count of zero succeeds at once.
std::expected<void, std::string> write_all(int fd, const char* data, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_detail(errno));
    // Without this a write that accepts nothing would loop forever.
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return {};
}

// One buffer for the whole copy, so files of any size stream through.
std::expected<void, std::string> copy_masked(int source, int destination) {
  std::unique_ptr<char[]> buffer(new char[kCopyBufferBytes]);
  for (;;) {
    ssize_t n = ::read(source, buffer.get(), kCopyBufferBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_detail(errno));
    if (n == 0) return {};
    // XOR with the same byte undoes itself, so one routine both masks and unmasks: 0x4D becomes
    // 0xE8, and 0xE8 becomes 0x4D again. The mask does not depend on position, so the sizes in
    // which read delivers the data do not matter.
    for (ssize_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(buffer[i] ^ kMask);
    if (auto written = write_all(destination, buffer.get(), static_cast<std::size_t>(n)); !written) return written;
  }
}

// A flagged file is taken only when it is a regular file, never through a link.
std::expected<int, std::string> open_source(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
  // hanging on a pipe that has no writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(os_detail(errno));
  struct stat st {};
  // The type is taken from the open descriptor, not the path, so the file tested is the one that
  // will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Saved before close, which may change errno.
    const int err = errno ? errno : EINVAL;
    ::close(fd);
    return std::unexpected(os_detail(S_ISDIR(st.st_mode) ? EISDIR : err));
  }
  // The caller owns the descriptor from here and must close it.
  return fd;
}

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Time 1700000000 and a digest starting ab12cd34ef56 give "1700000000-ab12cd34ef56"; a digest
// shorter than 12 characters gives "1700000000-unknown".
std::string id_for(std::uint64_t seconds, std::string_view sha256) {
  std::string_view prefix = sha256.substr(0, std::min<std::size_t>(sha256.size(), 12));
  // A byte of the form 10xxxxxx continues a UTF-8 character, so finding one just past the prefix
  // means the cut falls inside a character.
  const bool splits_character = sha256.size() > 12 && (static_cast<unsigned char>(sha256[12]) & 0xC0) == 0x80;
  // Any byte the id check would refuse falls back too, so no id can leave the folder.
  const bool usable = prefix.size() == 12 && !splits_character &&
                      std::ranges::all_of(prefix, [](char c) { return base::is_ascii_alnum(c) || c == '-'; });
  return std::to_string(seconds) + "-" + (usable ? std::string(prefix) : std::string("unknown"));
}

// Cleaning comes first so that the cut lands between whole code points; a two-byte letter counts
// once. Shorter text is returned whole.
std::string first_chars(std::string_view text, std::size_t limit) {
  const std::string clean = base::sanitize_utf8(text);
  std::size_t pos = 0;
  for (std::size_t count = 0; count < limit && pos < clean.size(); ++count) base::next_code_point(clean, pos);
  return clean.substr(0, pos);
}

// lstat does not follow links, so a dangling link counts as a name already taken.
bool exists_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Letters and digits of any script stay, so non-English names survive a restore; of the rest only
// these few marks do.
bool keeps_in_safe_name(char32_t cp) {
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(cp));
  if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) return true;
  return cp == ' ' || cp == '.' || cp == '_' || cp == '-' || cp == '(' || cp == ')';
}

// Each refused code point becomes one underscore, so "a/b:c.txt" turns into "a_b_c.txt" and no
// path separator is left in the name.
std::string safe_name(std::string_view name) {
  std::string out;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t cp = base::next_code_point(name, pos);
    if (keeps_in_safe_name(cp)) {
      base::append_utf8(out, cp);
    } else {
      out.push_back('_');
    }
  }
  return out;
}

std::expected<std::string, std::string> text_field(const base::Json& value, std::string_view key) {
  // The type is tested first because nlohmann's get throws on a mismatch, while these helpers
  // report errors by value.
  if (!value.is_string()) return std::unexpected("Entry: \"" + std::string(key) + "\" must be a string");
  return value.get<std::string>();
}

std::expected<std::uint64_t, std::string> number_field(const base::Json& value, std::string_view key) {
  // nlohmann keeps a plain non-negative integer as unsigned; fractions,
  // exponents, negatives and values past 64 bits are other kinds.
  if (!value.is_number_unsigned()) {
    return std::unexpected("Entry: \"" + std::string(key) + "\" must be an unsigned whole number");
  }
  return value.get<std::uint64_t>();
}

// Fields are taken by position, so the caller must fill all eight pointers in the order of keys.
// load_quarantine_entry keeps a list in the same order, and the two must change together. The
// first bad field ends the conversion.
std::expected<QuarantineEntry, std::string> entry_from(const base::Json* fields[8]) {
  static constexpr std::string_view keys[8] = {"id",   "name",    "original_path", "sha256",
                                               "size", "reasons", "source_url",    "time"};
  QuarantineEntry entry;
  std::string* texts[] = {&entry.id, &entry.name, &entry.original_path, &entry.sha256};
  for (int i = 0; i < 4; ++i) {
    auto text = text_field(*fields[i], keys[i]);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  auto size = number_field(*fields[4], keys[4]);
  if (!size) return std::unexpected(size.error());
  entry.size = *size;
  if (!fields[5]->is_array()) return std::unexpected(std::string("Entry: \"reasons\" must be an array"));
  for (const base::Json& reason : *fields[5]) {
    auto text = text_field(reason, "reasons");
    if (!text) return std::unexpected(text.error());
    entry.reasons.push_back(std::move(*text));
  }
  auto url = text_field(*fields[6], keys[6]);
  if (!url) return std::unexpected(url.error());
  entry.source_url = std::move(*url);
  auto time = number_field(*fields[7], keys[7]);
  if (!time) return std::unexpected(time.error());
  entry.time = *time;
  return entry;
}

}  // namespace

// Ids become file names, so slashes and dots are refused along with the empty id: "../x" fails.
// The ids made by id_for, with or without a counter, pass.
bool is_valid_quarantine_id(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) { return base::is_ascii_alnum(c) || c == '-'; });
}

// The key names must match those load_quarantine_entry looks up, since it rejects a record with
// one missing.
std::string quarantine_record_text(const QuarantineEntry& entry) {
  base::Json record = base::Json::object();
  record["id"] = entry.id;
  record["name"] = entry.name;
  record["original_path"] = entry.original_path;
  record["sha256"] = entry.sha256;
  record["size"] = entry.size;
  record["reasons"] = base::Json::array();
  for (const std::string& reason : entry.reasons) record["reasons"].push_back(reason);
  record["source_url"] = entry.source_url;
  record["time"] = entry.time;
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw.
  return record.dump(2, ' ', false, base::Json::error_handler_t::replace);
}

// Failures come in two kinds, a file that cannot be read and contents that do not form an entry,
// because restore_quarantined words its message by them.
std::expected<QuarantineEntry, RecordError> load_quarantine_entry(const std::filesystem::path& record_file) {
  auto text = base::read_file(record_file);
  if (!text) return std::unexpected(RecordError{RecordFailure::Unreadable, text.error().message});
  // Strict: one value, no repeated key, valid UTF-8, only blanks after it.
  auto parsed = base::parse_json_strict(*text);
  if (!parsed) return std::unexpected(RecordError{RecordFailure::Damaged, parsed.error().message});
  const base::Json& json = *parsed;
  // These point into the parsed value, which stays alive until the entry has been copied out.
  const base::Json* fields[8] = {};
  if (json.is_object()) {
    static constexpr const char* keys[8] = {"id",   "name",    "original_path", "sha256",
                                            "size", "reasons", "source_url",    "time"};
    for (int i = 0; i < 8; ++i) {
      auto it = json.find(keys[i]);
      // A missing key damages the record, while unknown extra keys are ignored.
      if (it == json.end()) {
        return std::unexpected(RecordError{RecordFailure::Damaged, std::string("missing field `") + keys[i] + "`"});
      }
      fields[i] = &*it;
    }
  } else if (json.is_array()) {
    // The array form carries the values by position, in the same order as the keys above, so its
    // length must match exactly.
    if (json.size() != 8) {
      return std::unexpected(RecordError{RecordFailure::Damaged, "invalid length " + std::to_string(json.size()) +
                                                                     ", expected struct Entry with 8 elements"});
    }
    for (std::size_t i = 0; i < 8; ++i) fields[i] = &json[i];
  } else {
    return std::unexpected(RecordError{RecordFailure::Damaged, "expected struct Entry"});
  }
  auto entry = entry_from(fields);
  if (!entry) return std::unexpected(RecordError{RecordFailure::Damaged, entry.error()});
  return *entry;
}

// Masks a plain file or unmasks a stored one, as both are the same operation. The source is opened
// first, so an unreadable one leaves an existing destination untouched; otherwise the destination
// is overwritten.
std::expected<void, std::string> copy_masked_file(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return std::unexpected(os_detail(errno));
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.ok()) return std::unexpected(os_detail(errno));
  return copy_masked(in.get(), out.get());
}

// The original is unlinked only after copy and record are written, so a failure before that leaves
// it in place.
std::expected<QuarantineEntry, std::string> quarantine_file(const std::filesystem::path& folder,
                                                            const std::filesystem::path& file,
                                                            const FileVerdict& verdict, std::string_view source_url) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Applied on each call, so a folder that already existed gets the same permissions as a new one.
  if (!ec) std::filesystem::permissions(folder, kQuarantineFolderPerms, std::filesystem::perm_options::replace, ec);
  if (ec) return std::unexpected("The quarantine folder could not be made: " + os_detail(ec));

  const std::string base_id = id_for(unix_seconds(), verdict.sha256);
  QuarantineEntry entry;
  entry.name = base::sanitize_utf8(file.filename().string());
  std::filesystem::path full = std::filesystem::absolute(file, ec);
  // If the absolute path cannot be worked out, the path is recorded as it was given.
  entry.original_path = base::sanitize_utf8((ec ? file : full).string());
  entry.sha256 = verdict.sha256;
  entry.size = verdict.size;
  for (const Finding& finding : verdict.findings) entry.reasons.push_back(finding.text);
  entry.source_url = first_chars(source_url, kMaxSourceUrlChars);
  entry.time = unix_seconds();

  // Opened before anything is stored, so a refused source leaves no empty copy behind.
  auto source = open_source(file);
  if (!source) return std::unexpected("The file could not be quarantined: " + source.error());
  UniqueFd in(*source);

  // Same second, same digest prefix: the stored copy is created exclusively
  // and a taken id gets a counter, so an earlier item is never overwritten.
  int stored_fd = -1;
  for (int n = 1; stored_fd < 0; ++n) {
    entry.id = n == 1 ? base_id : base_id + "-" + std::to_string(n);
    // A record without its copy still occupies the id, and the record is written later with
    // truncation, so such ids are passed over. The tries run "X", "X-2", "X-3".
    if (exists_at(folder / (entry.id + ".json"))) continue;
    stored_fd =
        ::open((folder / (entry.id + ".qtn")).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // EEXIST means another item holds the copy's name, so the next number is tried. Any other
    // error ends the search, as does EEXIST from try 100000 on.
    if (stored_fd < 0 && (errno != EEXIST || n >= 100000)) {
      return std::unexpected("The file could not be quarantined: " + os_detail(errno));
    }
  }
  UniqueFd stored(stored_fd);
  if (auto copied = copy_masked(in.get(), stored.get()); !copied) {
    return std::unexpected("The file could not be quarantined: " + copied.error());
  }

  // Built only now because the loop above settles entry.id, which the record must carry.
  const std::string record = quarantine_record_text(entry);
  {
    UniqueFd out(
        ::open((folder / (entry.id + ".json")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.ok()) return std::unexpected(os_detail(errno));
    if (auto written = write_all(out.get(), record.data(), record.size()); !written) {
      return std::unexpected(written.error());
    }
  }
  // If this fails the call reports an error, yet the copy and record stay, so the item is still
  // listed.
  if (::unlink(file.c_str()) != 0) {
    return std::unexpected("The file was copied to quarantine but could not be removed from its folder: " +
                           os_detail(errno));
  }
  return entry;
}

std::vector<QuarantineEntry> list_quarantine(const std::filesystem::path& folder) {
  std::vector<QuarantineEntry> entries;
  std::error_code ec;
  // The error_code forms do not throw: a folder that cannot be opened gives an empty list, and an
  // error midway ends the walk with the entries found so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // ".json" alone has no extension by this rule; "a.b.json" has one.
    if (it->path().extension() != ".json") continue;
    // Records that cannot be read or parsed are skipped, so one bad file does not hide the others.
    if (auto entry = load_quarantine_entry(it->path())) entries.push_back(std::move(*entry));
  }
  // Newest first; entries with equal times keep the order in which the folder listed them.
  std::ranges::stable_sort(entries, [](const QuarantineEntry& a, const QuarantineEntry& b) { return a.time > b.time; });
  return entries;
}

std::expected<std::filesystem::path, std::string> restore_quarantined(const std::filesystem::path& folder,
                                                                      std::string_view id,
                                                                      const std::filesystem::path& target_folder) {
  // Checked before any path is built from the id.
  if (!is_valid_quarantine_id(id)) return std::unexpected(std::string("That is not a quarantine item."));
  const std::string stem(id);
  auto entry = load_quarantine_entry(folder / (stem + ".json"));
  if (!entry) {
    return std::unexpected(std::string(entry.error().failure == RecordFailure::Unreadable ? "That item is gone."
                                                                                          : "That item is damaged."));
  }
  std::error_code ec;
  std::filesystem::create_directories(target_folder, ec);
  if (ec) return std::unexpected(os_detail(ec));

  // Opened before the target is created, so a missing copy leaves no empty file in the target
  // folder.
  UniqueFd stored(::open((folder / (stem + ".qtn")).c_str(), O_RDONLY | O_CLOEXEC));
  if (!stored.ok()) return std::unexpected("The file could not be restored: " + os_detail(errno));

  // name, 2-name, 3-name, ...; created exclusively, so a file that appears
  // meanwhile is never overwritten.
  const std::string name = safe_name(entry->name);
  std::filesystem::path target;
  int out_fd = -1;
  for (std::uint64_t n = 1; out_fd < 0; ++n) {
    target = target_folder / (n == 1 ? name : std::to_string(n) + "-" + name);
    if (exists_at(target)) continue;
    // The umask trims 0666, so the restored file gets ordinary permissions rather than the
    // owner-only 0600 of the stored copy.
    out_fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    // EEXIST here means the name was taken after the check above, so the loop goes on to the next
    // number.
    if (out_fd < 0 && errno != EEXIST) return std::unexpected("The file could not be restored: " + os_detail(errno));
  }
  UniqueFd out(out_fd);
  // The stored pair is removed only after a complete copy, so a failed restore can be tried again.
  if (auto copied = copy_masked(stored.get(), out.get()); !copied) {
    return std::unexpected("The file could not be restored: " + copied.error());
  }
  ::unlink((folder / (stem + ".qtn")).c_str());
  ::unlink((folder / (stem + ".json")).c_str());
  return target;
}

// Both removals are tried before the results are combined, so a copy without a record, or a record
// without a copy, can still be cleared. False means that nothing was removed.
bool delete_quarantined(const std::filesystem::path& folder, std::string_view id) {
  if (!is_valid_quarantine_id(id)) return false;
  const std::string stem(id);
  const bool stored = ::unlink((folder / (stem + ".qtn")).c_str()) == 0;
  const bool record = ::unlink((folder / (stem + ".json")).c_str()) == 0;
  return stored || record;
}

}  // namespace kelvarin::shield
