// Checks of Windows (PE) and ELF programs: a program under a harmless
// extension, a damaged header, and the marks packers and self-unpacking
// malware leave in the section table.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <optional>

#include "file_util.h"
#include "kelvarin/base/text.h"
#include "kelvarin/shield/file_checks.h"

namespace kelvarin::shield {

namespace {

// Judges a program mostly from the first bytes of its file, passed in as the head.
// check_windows_program tests the extension, finds the PE header, then walks the section table
// once, gathering flags that become warnings after the loop. Section contents come from the head
// when they fit there and otherwise from the descriptor. check_elf_program looks at the extension
// alone. Both add to the caller's verdict and return nothing.
constexpr std::uint32_t kExecute = 0x20000000;
constexpr std::uint32_t kWrite = 0x80000000;
// A short run of bytes cannot score high whatever it holds: 128 bytes reach at most 7 bits per
// byte.
constexpr std::uint64_t kMinEntropyBytes = 4096;
constexpr std::uint64_t kMaxEntropyBytes = 0x1800000;  // one section in memory at a time
// The count in the header is 16 bits wide and can claim 65535 sections; this bounds the work.
constexpr std::uint32_t kMaxSections = 96;

// Little-endian field inside the head, or nothing when it runs past it.
template <typename T>
std::optional<T> read_le(std::string_view head, std::uint64_t offset) {
  // The offset is checked before the subtraction, which then cannot wrap; adding the field size to
  // a huge offset could.
  if (offset > head.size() || head.size() - offset < sizeof(T)) return std::nullopt;
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Going through unsigned char stops sign extension, which would smear a byte such as 0x90 over
    // the higher ones. The bytes 3C 01 give 0x013C.
    value |= static_cast<T>(static_cast<T>(static_cast<unsigned char>(head[offset + i])) << (8 * i));
  }
  return value;
}

// Exactly `length` bytes from `offset`, retrying interrupted reads; nothing
// on a short file or any error.
std::optional<std::string> read_exactly(int fd, std::uint64_t offset, std::uint64_t length) {
  // The whole length is allocated before anything is read, so the caller must bound it; the
  // section walk does so with kMaxEntropyBytes.
  std::string bytes(length, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::uint64_t>(n);
  }
  return bytes;
}

}  // namespace

// Shannon entropy in bits per byte: 0 for one repeated value, 1 for two equally common values, 8
// when all 256 are equally common.
double byte_entropy(std::string_view bytes) {
  if (bytes.empty()) return 0.0;
  std::array<std::uint64_t, 256> counts{};
  for (unsigned char b : bytes) ++counts[b];
  double entropy = 0.0;
  const double total = static_cast<double>(bytes.size());
  for (std::uint64_t count : counts) {
    // The logarithm of zero is minus infinity, and multiplying it by zero would turn the sum into
    // NaN.
    if (count == 0) continue;
    const double p = static_cast<double>(count) / total;
    entropy -= p * std::log2(p);
  }
  return entropy;
}

// The extension is compared exactly, so it must arrive in lower case and without its dot.
void check_windows_program(FileVerdict& verdict, std::string_view head, std::string_view ext, std::uint64_t size,
                           int fd) {
  if (!ext.empty() && !one_of(ext, {"exe", "dll", "scr", "com", "cpl", "sys", "ocx", "msi", "efi", "pif", "tmp"})) {
    add_warning(verdict, "A Windows program disguised as a ." + std::string(ext) + " file.");
  }

  // The DOS header stores the PE header's offset at 0x3C. It is widened to 64 bits so that the
  // additions below cannot wrap, even for 0xFFFFFFFF.
  const std::uint64_t pe = read_le<std::uint32_t>(head, 0x3C).value_or(0);
  if (pe + 4 > head.size() || head.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    add_warning(verdict, "The program header is damaged or has been altered.");
    return;
  }
  // The last field read unconditionally below is the two bytes at pe + 20, so from here those two
  // reads have a value.
  if (pe + 22 > head.size()) return;
  const std::uint16_t section_count = *read_le<std::uint16_t>(head, pe + 6);
  const std::uint16_t optional_size = *read_le<std::uint16_t>(head, pe + 20);
  const std::uint64_t optional = pe + 24;
  const std::uint16_t magic = read_le<std::uint16_t>(head, optional).value_or(0x10B);
  // The directories start later in the 64-bit format, 0x20B. Twelve bytes on is the size in the
  // second entry, the imports: for a 32-bit program with pe at 0x80, that is 0x80 + 24 + 96 + 12 =
  // 0x104.
  const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  // A head too short for the import directory does not count as "no imports".
  const bool no_imports = read_le<std::uint32_t>(head, directories + 12) == std::optional<std::uint32_t>(0);
  const std::uint32_t entry_point = read_le<std::uint32_t>(head, optional + 16).value_or(0);

  // An entry point of zero means the program names no start, which is not held against it.
  bool entry_in_code = entry_point == 0;
  std::uint32_t writable_executable = 0;
  std::optional<std::string> packer;
  bool scrambled = false;
  const std::uint64_t table = optional + optional_size;
  const std::uint32_t walk = std::min<std::uint32_t>(section_count, kMaxSections);
  for (std::uint32_t i = 0; i < walk; ++i) {
    const std::uint64_t at = table + 40ull * i;
    // Once a whole 40-byte record fits, the field reads below have a value.
    if (at + 40 > head.size()) break;
    std::string name = base::sanitize_utf8(head.substr(at, 8));
    while (!name.empty() && name.back() == '\0') name.pop_back();
    const std::uint32_t virtual_size = *read_le<std::uint32_t>(head, at + 8);
    const std::uint32_t virtual_address = *read_le<std::uint32_t>(head, at + 12);
    const std::uint32_t raw_size = *read_le<std::uint32_t>(head, at + 16);
    const std::uint32_t raw_pointer = *read_le<std::uint32_t>(head, at + 20);
    const std::uint32_t characteristics = *read_le<std::uint32_t>(head, at + 36);
    const bool executable = characteristics & kExecute;

    // The sum is taken in 64 bits so it cannot wrap, and an empty section still covers one byte.
    // Address 0x1000 with size 0x200 covers 0x1000 to 0x11FF.
    const std::uint64_t span_end = std::min<std::uint64_t>(
        0xFFFFFFFFull, std::uint64_t{virtual_address} + std::max<std::uint32_t>(virtual_size, 1));
    // The last section covering the entry point decides. If none does, a nonzero entry point stays
    // unaccounted for and is reported.
    if (virtual_address <= entry_point && entry_point < span_end) entry_in_code = executable;
    if (executable && (characteristics & kWrite)) ++writable_executable;
    if (one_of(base::ascii_lowercase(name), {"upx0", "upx1", "upx2", ".vmp0", ".vmp1", ".nsp0", ".adata", ".aspack",
                                             ".petite", ".themida", ".mpress1", ".enigma1"})) {
      // The name is kept as spelled in the file, and a later match replaces it: UPX0 followed by
      // UPX1 is reported as UPX1.
      packer = name;
    }

    const std::uint64_t raw_end = std::uint64_t{raw_pointer} + raw_size;
    // A section reaching past the end of the file is left out rather than measured in part.
    if (raw_size >= kMinEntropyBytes && raw_end <= size && raw_size <= kMaxEntropyBytes) {
      std::optional<double> entropy;
      if (raw_end <= head.size()) {
        entropy = byte_entropy(head.substr(raw_pointer, raw_size));
      } else if (auto bytes = read_exactly(fd, raw_pointer, raw_size)) {
        entropy = byte_entropy(*bytes);
      }
      // Only code counts here, since compressed resources and other data normally score close to 8
      // too.
      if (entropy && *entropy > 7.4 && executable) scrambled = true;
    }
  }

  if (writable_executable >= 1) {
    add_warning(verdict,
                "A part of this program is both writable and executable, which malware uses to unpack itself.");
  }
  if (scrambled) {
    add_warning(verdict, "The program's code is scrambled (very high entropy), a sign of packed or encrypted malware.");
  }
  if (packer) {
    add_warning(verdict,
                "Packed with a runtime packer (" + *packer + "). Installers use these too; malware often does.");
  }
  if (section_count != 0 && no_imports) {
    add_warning(verdict, "The program lists no libraries it needs, so it likely loads them by hand.");
  }
  if (!entry_in_code) add_warning(verdict, "The program starts in a place that is not marked as code.");
}

// An empty extension is accepted because Unix programs usually have none.
void check_elf_program(FileVerdict& verdict, std::string_view ext) {
  if (!one_of(ext, {"", "o", "so", "elf", "bin", "out"})) {
    add_warning(verdict, "A program disguised as a ." + std::string(ext) + " file.");
  }
}

}  // namespace kelvarin::shield
