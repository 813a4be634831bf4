// Script and ransom-note rules: substring patterns over ASCII-lower-cased
// text, kept scrambled in the binary and made plain only while they run.

#include "kelvarin/shield/script_rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "byte_search.h"
#include "kelvarin/base/text.h"

namespace kelvarin::shield {

namespace {

// Checks a script's text, or the opening bytes of a file, for known phrases and adds dangers or
// warnings to a FileVerdict. Each check unscrambles the tables it needs, pushes their texts into
// one list and searches with a single PatternSet. The answer is a 64-bit mask in which bit i
// stands for the i-th text pushed, so push order and table sizes give every bit its meaning.
// Reasons shown to the user follow table order, not their order in the text.
constexpr unsigned char kScrambleKey = 0xA7;

// Scrambled at compile time: each byte is mixed with the key and its position.
template <std::size_t N>
struct Scrambled {
  // N counts the literal's closing zero, which is not stored: "iex(" has N = 5 and keeps 4 bytes.
  std::array<unsigned char, N - 1> bytes{};
  consteval Scrambled(const char (&plain)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      // The outer cast keeps the low 8 bits of i * 31, so position 9 mixes in 279 - 256 = 23.
      // unscramble_pattern must repeat this formula exactly, or no pattern comes out readable.
      bytes[i] = static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) ^ kScrambleKey ^ (i * 31));
    }
  }
};

// Owns nothing: `bytes` points into a template argument object, which lives as long as the
// program.
struct StoredPattern {
  const unsigned char* bytes;
  std::size_t count;
  std::string_view description;  // empty for ransom-note patterns
};

template <Scrambled S>
constexpr StoredPattern pattern(std::string_view description = {}) {
  return {S.bytes.data(), S.bytes.size(), description};
}

constexpr std::string_view kBackupCopies = "deletes Windows backup copies (a common step in attacks that lock files)";

// Each description completes a sentence that begins "The script ", so it has to start with a verb
// in that form.
const StoredPattern kStrong[] = {
    pattern<"vssadmin delete shadows">(kBackupCopies),
    pattern<"shadowcopy delete">(kBackupCopies),
    pattern<"wbadmin delete catalog">("deletes Windows backups (a common step in attacks that lock files)"),
    pattern<"recoveryenabled no">("turns off Windows recovery (a common step in attacks that lock files)"),
    pattern<"bootstatuspolicy ignoreallfailures">(
        "disables Windows boot recovery (a common step in attacks that lock files)"),
    pattern<"add-mppreference -exclusionpath">("tells Windows Defender to ignore a folder"),
    pattern<"set-mppreference -disablerealtimemonitoring">("switches off Windows Defender"),
    pattern<"amsiutils">("tries to blind Windows' script scanner"),
    pattern<"wevtutil cl">("erases Windows event logs"),
};

// Entries that share a description must stay next to each other, because check_script_rules merges
// a reason only with the one kept just before it.
const StoredPattern kWeak[] = {
    pattern<"-encodedcommand">("hidden (encoded) PowerShell command"),
    pattern<"powershell -enc ">("hidden (encoded) PowerShell command"),
    pattern<"frombase64string">("decodes hidden data"),
    pattern<"invoke-expression">("runs text as code"),
    pattern<"iex(">("runs text as code"),
    pattern<"eval(">("runs text as code"),
    pattern<"downloadstring(">("downloads and runs code from the internet"),
    pattern<"downloadfile(">("downloads files from the internet"),
    pattern<"invoke-webrequest">("downloads files from the internet"),
    pattern<"start-bitstransfer">("downloads files from the internet"),
    pattern<"certutil -urlcache">("downloads files with a system tool"),
    pattern<"certutil -decode">("decodes hidden data with a system tool"),
    pattern<"start-process">("starts other programs"),
    pattern<"wscript.shell">("starts other programs"),
    pattern<"-windowstyle hidden">("runs hidden"),
    pattern<"-executionpolicy bypass">("ignores PowerShell's safety setting"),
    pattern<"schtasks /create">("installs itself to run later"),
    pattern<"currentversion\\run">("installs itself to start with Windows"),
    pattern<"string.fromcharcode(">("builds code out of numbers to hide it"),
    pattern<"eval(atob(">("decodes and runs hidden code"),
    pattern<"eval(unescape(">("decodes and runs hidden code"),
    pattern<"activexobject(">("starts Windows components from a script"),
};

const StoredPattern kNotePhrases[] = {
    pattern<"your files have been encrypted">(),
    pattern<"your files are encrypted">(),
    pattern<"to decrypt your files">(),
    pattern<"decryption key">(),
    pattern<"pay the ransom">(),
    pattern<"bitcoin wallet">(),
    pattern<"tor browser">(),
    pattern<".onion">(),
    pattern<"do not rename encrypted files">(),
    pattern<"do not try to recover">(),
    pattern<"your personal id">(),
    pattern<"restore your files">(),
};

const StoredPattern kCodeMarkers[] = {
    pattern<"cryptencrypt">(),    pattern<"cryptgenkey">(),     pattern<"cryptimportkey">(),
    pattern<"rijndaelmanaged">(), pattern<"createencryptor">(), pattern<"chacha20">(),
};

// The script search uses 9 + 22 + 3 = 34 bits and the note search 12 + 6 = 18, both within the 64
// of the mask. The 12 is also written into the shifts of check_ransom_note, so a new note phrase
// means changing it there too.
static_assert(std::size(kStrong) == 9 && std::size(kWeak) == 22);
static_assert(std::size(kNotePhrases) == 12 && std::size(kCodeMarkers) == 6);

struct Rule {
  std::string text;
  std::string_view description;
};

// Plain only for the call that uses them.
template <std::size_t N>
std::vector<Rule> plain_rules(const StoredPattern (&stored)[N]) {
  std::vector<Rule> rules;
  rules.reserve(N);
  // Table order is kept, since callers turn a rule's index into its bit number.
  for (const StoredPattern& p : stored) rules.push_back({unscramble_pattern(p.bytes, p.count), p.description});
  return rules;
}

// Parts past `limit` are dropped without a sign: five parts with a limit of 3 give three parts and
// two separators.
std::string join(const std::vector<std::string_view>& parts, std::size_t limit, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < limit; ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string unscramble_pattern(const unsigned char* bytes, std::size_t count) {
  std::string plain(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    // XOR undoes itself, so mixing in the same key and position byte a second time gives back the
    // plain character.
    plain[i] = static_cast<char>(bytes[i] ^ kScrambleKey ^ static_cast<unsigned char>(i * 31));
  }
  return plain;
}

// `script_type` changes two things: fewer weak reasons are needed for a warning, and the test for
// overlong lines runs at all.
void check_script_rules(FileVerdict& verdict, std::string_view text, bool script_type) {
  // Matched with ASCII letters folded, as if against a lower-cased copy.
  const std::vector<Rule> strong_rules = plain_rules(kStrong);
  const std::vector<Rule> weak_rules = plain_rules(kWeak);
  // Bits 0 to 8 are the strong rules, 9 to 30 the weak ones and 31 to 33 the three markers below.
  std::vector<std::string> patterns;
  for (const Rule& rule : strong_rules) patterns.push_back(rule.text);
  for (const Rule& rule : weak_rules) patterns.push_back(rule.text);
  // These markers are looser than the weak rules ("eval" needs no bracket) and report nothing
  // alone; they only count together with an overlong line.
  for (const char* marker : {"eval", "fromcharcode", "-enc"}) patterns.push_back(marker);
  const std::uint64_t found = PatternSet(patterns).find_all(text);
  auto hit = [&](std::size_t index) { return (found >> index) & 1; };

  std::vector<std::string_view> strong;
  for (std::size_t i = 0; i < strong_rules.size(); ++i) {
    if (hit(i)) strong.push_back(strong_rules[i].description);
  }
  std::vector<std::string_view> weak;
  for (std::size_t i = 0; i < weak_rules.size(); ++i) {
    const std::string_view description = weak_rules[i].description;
    // Counts distinct reasons, not hits: "iex(" and "eval(" together give one entry, "runs text as
    // code".
    if (hit(strong_rules.size() + i) && (weak.empty() || weak.back() != description)) weak.push_back(description);
  }
  const std::size_t markers = strong_rules.size() + weak_rules.size();

  if (strong.size() >= 2) {
    add_danger(verdict, "The script " + std::string(strong[0]) + " and " + std::string(strong[1]) + ".");
  } else if (strong.size() == 1) {
    add_warning(verdict, "The script " + std::string(strong[0]) + ".");
  }
  // A script with "iex(" and "start-process" has two reasons and is warned about; another kind of
  // file needs a third.
  if (weak.size() >= (script_type ? 2u : 3u)) {
    add_warning(verdict, "The script does several risky things: " + join(weak, 3, "; ") + ".");
  }

  if (!script_type) return;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t length = end - start;
    // A CR is left out only when an LF follows it, so one at the very end of the text still counts
    // towards the length.
    if (length > 0 && end < text.size() && text[end - 1] == '\r') --length;
    if (length > 30000) {
      // The markers may stand anywhere in the text, not just on the long line.
      if (hit(markers) || hit(markers + 1) || hit(markers + 2)) {
        add_warning(verdict, "The script is deliberately scrambled to hide what it does.");
      }
      // The mask covers the whole text, so a further long line could not change the answer.
      return;
    }
    // After a last line without LF this is one past the size, which ends the loop.
    start = end + 1;
  }
}

// Searches the raw bytes and, where the text looks wide, a narrowed copy; the two masks are
// joined, so a phrase found in both counts once.
void check_ransom_note(FileVerdict& verdict, std::string_view head) {
  // Every pattern is ASCII, and decoding with replacement keeps each ASCII
  // byte where it was while every replaced byte stays non-ASCII, so the
  // raw bytes match exactly where their decoded text would. No pattern
  // holds a line feed, so the two readings are searched one by one.
  const std::string_view first = head.substr(0, std::min<std::size_t>(head.size(), 0x200000));

  // A letter followed by a zero byte early on: likely UTF-16LE text.
  bool wide = false;
  const std::size_t probe = std::min<std::size_t>(head.size(), 2000);
  for (std::size_t i = 0; i + 1 < head.size() && i < probe && !wide; ++i) {
    // The pair may start at an odd offset too, and the first one found ends the loop.
    wide = base::is_ascii_alpha(head[i]) && head[i + 1] == '\0';
  }
  std::string second;
  if (wide) {
    // Two bytes make a unit, so an odd last byte is ignored, and at most 2,000,000 bytes are
    // narrowed.
    const std::size_t units = std::min<std::size_t>(head.size() / 2, 1'000'000);
    second.reserve(units);
    for (std::size_t u = 0; u < units; ++u) {
      // A unit with a non-zero high byte leaves nothing behind, so the characters on either side
      // of it become neighbours in `second`.
      if (head[2 * u + 1] != '\0') continue;
      // The unit is a Latin-1 character; one outside ASCII can never be
      // part of a pattern, so one non-ASCII byte stands for it.
      const char low = head[2 * u];
      second.push_back(static_cast<unsigned char>(low) < 0x80 ? low : '\x80');
    }
  }

  std::vector<std::string> patterns;
  for (const Rule& rule : plain_rules(kNotePhrases)) patterns.push_back(rule.text);
  for (const Rule& rule : plain_rules(kCodeMarkers)) patterns.push_back(rule.text);
  const PatternSet set(patterns);
  const std::uint64_t found = set.find_all(first) | set.find_all(second);
  // The low 12 bits are the note phrases and the rest the code markers; a phrase repeated many
  // times still counts once.
  const auto note_count = static_cast<std::size_t>(std::popcount(found & ((std::uint64_t{1} << 12) - 1)));
  const auto code_count = static_cast<std::size_t>(std::popcount(found >> 12));

  // Three phrases are enough alone, while two need two code markers beside them; two phrases with
  // one marker only reach the warning below.
  if (note_count >= 3 || (note_count == 2 && code_count >= 2)) {
    add_danger(verdict, "Contains a ransom note and file-encryption code: this looks like ransomware.");
  } else if (note_count == 2) {
    add_warning(verdict, "Contains wording used in ransom notes.");
  }
}

}  // namespace kelvarin::shield
