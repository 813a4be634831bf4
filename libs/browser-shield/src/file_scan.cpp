// The file scan: read once, hash everything, keep the head, then known
// samples, tricks in the name, content checks by type, text rules and the
// optional second opinion, in that order (the summary depends on it).

#include "kelvarin/shield/file_scan.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "file_util.h"
#include "kelvarin/base/hash.h"
#include "kelvarin/base/text.h"
#include "kelvarin/shield/file_checks.h"
#include "kelvarin/shield/script_rules.h"

namespace kelvarin::shield {

namespace {

// The script rules see no more than the first 2 MiB of the kept head.
constexpr std::size_t kTextRuleBytes = 0x200000;

// Two halves, so this binary never carries the test string in one piece.
constexpr std::string_view kEicarFront = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
constexpr std::string_view kEicarBack = "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Lets a unique_ptr free the digest context on every return path of `read_and_hash`.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A signature with NUL bytes must be passed with an explicit length, because a plain literal
// turned into a string_view ends at its first NUL.
bool starts_with(std::string_view head, std::string_view magic) {
  return head.size() >= magic.size() && head.substr(0, magic.size()) == magic;
}

// The first `kScanHeadBytes` of the file, read straight into place.
class Head {
 public:
  // The expected size may be 0 for an empty file; `room` then makes the first real buffer.
  explicit Head(std::size_t expected) : capacity_(expected), bytes_(new char[expected]) {}
  std::string_view view() const { return {bytes_.get(), length_}; }
  bool full() const { return length_ >= kScanHeadBytes; }
  // Room for the next read; a file that grew since its size was taken gets more.
  std::span<char> room(std::size_t most) {
    // A full buffer must grow even when the file size was right, because the read that finds the
    // end needs space: a read into an empty span returns 0 and would pass for the end of the file.
    if (length_ == capacity_) {
      // Adding `most` matters for a capacity of 0, which doubling would leave at 0. The caller
      // asks for room only while the head is not full, so the upper limit never shrinks the
      // buffer.
      const std::size_t grown = std::min(kScanHeadBytes, std::max(capacity_ * 2, capacity_ + most));
      std::unique_ptr<char[]> bigger(new char[grown]);
      std::memcpy(bigger.get(), bytes_.get(), length_);
      // This frees the old storage, so a view taken earlier dangles; take `view` only after the
      // last read.
      bytes_ = std::move(bigger);
      capacity_ = grown;
    }
    return {bytes_.get() + length_, std::min(most, capacity_ - length_)};
  }
  void added(std::size_t count) { length_ += count; }

 private:
  std::size_t length_ = 0;
  std::size_t capacity_;
  std::unique_ptr<char[]> bytes_;
};

// Every byte into the digest, the head kept on the way.
std::expected<std::string, std::string> read_and_hash(int fd, Head& head) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected("The file could not be read: the SHA-256 digest is not available.");
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<char[]> chunk;  // only once the head is full
  for (;;) {
    std::span<char> into;
    if (!head.full()) {
      into = head.room(kScanChunkBytes);
    } else {
      if (!chunk) chunk.reset(new char[kScanChunkBytes]);
      into = {chunk.get(), kScanChunkBytes};
    }
    ssize_t n = ::read(fd, into.data(), into.size());
    // A read interrupted by a signal has consumed nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("The file could not be read: " + os_detail(errno));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), into.data(), static_cast<std::size_t>(n));
    // Bytes read into the head are already in place and only need counting. Those in the chunk
    // have been hashed and are overwritten by the next read. While the head is filling, `chunk` is
    // null and cannot equal the head's address.
    if (into.data() != chunk.get()) head.added(static_cast<std::size_t>(n));
  }
  base::Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  return base::to_hex(digest);
}

bool is_script_type(std::string_view ext) {
  return one_of(ext, {"ps1", "bat", "cmd", "vbs", "vbe", "jse", "wsf", "hta", "reg", "js", "sh", "py", "psm1"});
}

// Media and text types go to the second opinion only when their content is a program or archive.
bool worth_second_opinion(std::string_view ext, std::string_view head) {
  if (!one_of(ext, {"jpg", "png", "gif", "bmp", "ico", "mp3", "wav", "ogg", "mp4", "mkv", "txt", "csv", "jpeg", "webp",
                    "flac", "webm"})) {
    return true;
  }
  if (head.size() >= 2 && starts_with(head, "MZ")) return true;
  return head.size() >= 4 && (starts_with(head, "PK\3\4") || starts_with(head,
                                                                         "\x7F"
                                                                         "ELF"));
}

// Asked only when the file is worth a second opinion.
using SecondOpinion = std::function<DefenderResult()>;

// Failing to open, stat or read the file gives an error; after that the function always returns a
// verdict, and the checks only add to it. Both `scan_file` overloads end up here and differ only
// in where the second opinion comes from.
std::expected<FileVerdict, std::string> scan_file_with(const std::filesystem::path& path,
                                                       const SecondOpinion& second_opinion,
                                                       const ScanServices& services) {
  // No following of a last-component link, and no waiting on a pipe or
  // device: those are refused once fstat shows what was opened.
  const int raw_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw_fd < 0) {
    // With O_NOFOLLOW, opening a symbolic link fails with ELOOP.
    if (errno == ELOOP) return std::unexpected("That is not a file.");
    return std::unexpected("The file could not be opened: " + os_detail(errno));
  }
  UniqueFd file(raw_fd);
  struct stat st {};
  // Asking the open descriptor rather than the path ties type and size to the very file that is
  // read, even if the name is replaced meanwhile.
  if (::fstat(file.get(), &st) != 0) return std::unexpected(os_detail(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("That is not a file.");

  FileVerdict verdict;
  verdict.size = static_cast<std::uint64_t>(st.st_size);
  // The smaller value is chosen in 64 bits before narrowing. A 300-byte file thus gets a 300-byte
  // buffer at first.
  Head kept(static_cast<std::size_t>(std::min<std::uint64_t>(verdict.size, kScanHeadBytes)));
  auto digest = read_and_hash(file.get(), kept);
  if (!digest) return std::unexpected(digest.error());
  const std::string_view head = kept.view();
  verdict.sha256 = std::move(*digest);

  const std::string name = base::sanitize_utf8(path.filename().string());
  std::string ext;
  if (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size()) {
    ext = base::ascii_lowercase(std::string_view(name).substr(dot + 1));
  }
  const std::string lname = base::unicode_lowercase(name);

  if (verdict.size < 1024) {
    const std::string eicar = std::string(kEicarFront) + std::string(kEicarBack);
    if (head.find(eicar) != std::string_view::npos) {
      add_danger(verdict, "This is the EICAR antivirus test file (harmless, but every scanner flags it).");
    }
  }
  // The lookup is optional: an empty callback skips it.
  if (services.is_malware_hash && services.is_malware_hash(verdict.sha256)) {
    add_danger(verdict, "This exact file is a known malware sample (bazaar.abuse.ch MalwareBazaar).");
  }
  // U+202E makes the following characters display in reverse, so "invoice", U+202E and "fdp.exe"
  // appear as "invoiceexe.pdf".
  if (lname.find("\u202E") != std::string::npos) {
    add_warning(verdict, "The file name uses a hidden right-to-left character to disguise its real type.");
  }
  {
    std::vector<std::string_view> pieces;
    std::string_view rest = lname;
    for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1)) {
      pieces.push_back(rest.substr(0, dot));
    }
    pieces.push_back(rest);
    // "report.pdf.exe" splits into report, pdf and exe, and the piece before the last is the type
    // shown to the user. Three pieces are required so that a file simply called "pdf.exe" does not
    // match.
    if (pieces.size() >= 3) {
      const std::string_view shown = pieces[pieces.size() - 2];
      if (one_of(shown, {"pdf", "doc", "xls", "ppt", "txt", "rtf",  "jpg",  "png",  "gif",  "mp3", "mp4",
                         "zip", "rar", "csv", "odt", "htm", "docx", "xlsx", "pptx", "jpeg", "html"}) &&
          is_risky_extension(ext)) {
        add_warning(verdict, "A program pretending to be a ." + std::string(shown) + " file (double extension).");
      }
    }
  }
  if (lname.find("          ") != std::string::npos) {
    add_warning(verdict, "The file name is padded with spaces to hide its real extension.");
  }

  // A short text that happens to begin with MZ is not treated as a program here and can still
  // reach the text rules.
  const bool windows_program = head.size() > 64 && starts_with(head, "MZ");
  const bool elf_program = starts_with(head,
                                       "\x7F"
                                       "ELF");
  // The second signature is the end record that opens an archive without entries;
  // `walk_zip_entries` then returns an empty list.
  const bool zip_archive = starts_with(head, "PK\3\4") || starts_with(head, "PK\5\6");
  const bool ole2 = starts_with(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  // The content's signature picks the check, not the extension, so a renamed file is still
  // examined as what it is. The extension is only passed along to some of the checks.
  if (head.size() >= 4) {
    if (windows_program) check_windows_program(verdict, head, ext, verdict.size, file.get());
    if (elf_program) check_elf_program(verdict, ext);
    if (starts_with(head, std::string_view("\x4C\0\0\0\x01\x14\x02\0", 8))) {
      add_warning(verdict,
                  "A shortcut file: shortcuts can start hidden commands. Only open it if you trust the source.");
    }
    if (zip_archive) check_zip_archive(verdict, ext, head);
    if (ole2) check_office_file(verdict, head);
    if (starts_with(head, "%PDF")) check_pdf(verdict, head);
  }
  // Here the name alone decides; the archive is not opened.
  if ((ext == "rar" || ext == "7z") && verdict.size != 0) {
    add_warning(verdict, "Archives can hide programs. Scan what is inside after extracting it.");
  }

  const bool script_type = is_script_type(ext);
  bool script_rules = false;
  if (!head.empty()) {
    if (windows_program || elf_program || zip_archive || ole2) {
      // Content recognised as binary gets the text rules only if its name claims to be a script,
      // such as a ZIP file called a.js.
      script_rules = script_type;
    } else if (script_type) {
      script_rules = true;
    } else {
      // For the remaining files a NUL byte in the first 4096 bytes marks the content as binary.
      // The empty string in the list below admits names without an extension.
      const std::string_view probe = head.substr(0, 4096);
      const bool binary = probe.find('\0') != std::string_view::npos;
      script_rules = !binary && one_of(ext, {"", "txt", "htm", "html", "url", "lnk"});
    }
  }
  if (script_rules) {
    const std::string_view raw = head.substr(0, kTextRuleBytes);
    // Scripts are nearly always valid UTF-8 already; copy only to replace.
    if (base::is_valid_utf8(raw)) {
      check_script_rules(verdict, raw, script_type);
    } else {
      check_script_rules(verdict, base::sanitize_utf8(raw), script_type);
    }
  }
  // Runs for every file that was read, whatever its type.
  check_ransom_note(verdict, head);

  if (second_opinion && worth_second_opinion(ext, head)) {
    const DefenderResult result = second_opinion();
    // Only a named threat changes the verdict. A clean or unavailable answer adds nothing and does
    // not remove earlier warnings.
    if (const auto* threat = std::get_if<DefenderThreatFound>(&result)) {
      add_danger(verdict, std::string(kSecondOpinionName) + " detected " + threat->name + ".");
    }
  }

  // Scans that ended in an error have returned before this and are not counted. A mere warning
  // counts as a threat found, just as a danger does.
  ShieldCounters& counters = shield_counters();
  counters.files_scanned.fetch_add(1);
  if (verdict.level != WarningLevel::None) counters.file_threats_found.fetch_add(1);
  return verdict;
}

}  // namespace

std::expected<FileVerdict, std::string> scan_file(const std::filesystem::path& path, bool use_defender,
                                                  const ScanServices& services) {
  SecondOpinion ask;
  // When the scanner is unwanted or turned off, `ask` stays empty and that step is skipped.
  // Otherwise the scanner starts only if the file proves worth it; capturing by reference is fine
  // because the call happens before this function returns.
  if (use_defender && !defender_disabled().load()) {
    ask = [&] { return defender_scan(path, services.scanner); };
  }
  return scan_file_with(path, ask, services);
}

// Takes an answer obtained beforehand, so no scanner is started here. The answer is still ignored
// for plain media and text files.
std::expected<FileVerdict, std::string> scan_file(const std::filesystem::path& path, const DefenderResult& answer,
                                                  const ScanServices& services) {
  return scan_file_with(
      path, [&] { return answer; }, services);
}

}  // namespace kelvarin::shield
