// Builders for the shield tests' fixture files.

#include "support/fixtures.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace kelvarin::shield::testing {

namespace {

void put(std::string& out, std::size_t at, std::uint64_t value, int width) {
  if (out.size() < at + width) out.resize(at + width, '\0');
  for (int i = 0; i < width; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t align(std::uint64_t value, std::uint64_t to) { return (value + to - 1) / to * to; }

}  // namespace

std::string build_pe(const PeSpec& spec) {
  const std::uint32_t pe = 0x80;
  const std::uint32_t optional_size = spec.pe32plus ? 240 : 224;
  const std::uint32_t table = pe + 24 + optional_size;
  const std::uint64_t headers =
      align(std::max<std::uint64_t>(table + 40 * spec.sections.size(), spec.pad_headers_to), 0x200);
  std::string out(headers, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  put(out, 0x3C, pe, 4);
  out.replace(pe, 4, std::string("PE\0\0", 4));
  put(out, pe + 4, spec.pe32plus ? 0x8664 : 0x14C, 2);
  put(out, pe + 6, spec.sections.size(), 2);
  put(out, pe + 20, optional_size, 2);
  put(out, pe + 22, spec.pe32plus ? 0x22 : 0x102, 2);
  const std::uint32_t opt = pe + 24;
  put(out, opt, spec.pe32plus ? 0x20B : 0x10B, 2);
  put(out, opt + 16, spec.entry_point, 4);
  if (spec.pe32plus) {
    put(out, opt + 24, 0x140000000ull, 8);
  } else {
    put(out, opt + 28, 0x400000, 4);
  }
  put(out, opt + 32, 0x1000, 4);  // section alignment
  put(out, opt + 36, 0x200, 4);   // file alignment
  put(out, opt + 40, 6, 2);       // OS version
  put(out, opt + 48, 6, 2);       // subsystem version
  put(out, opt + 56, 0x1000 * (spec.sections.size() + 1), 4);
  put(out, opt + 60, headers, 4);
  put(out, opt + 68, 3, 2);  // console
  const std::uint32_t directories = opt + (spec.pe32plus ? 112 : 96);
  put(out, directories - 4, 16, 4);  // NumberOfRvaAndSizes
  if (spec.import_size) {
    put(out, directories + 8, 0x1000, 4);
    put(out, directories + 12, spec.import_size, 4);
  }
  std::uint64_t raw_at = headers;
  for (std::size_t i = 0; i < spec.sections.size(); ++i) {
    const PeSection& s = spec.sections[i];
    const std::uint32_t at = table + 40 * static_cast<std::uint32_t>(i);
    for (std::size_t c = 0; c < 8 && c < s.name.size(); ++c) out[at + c] = s.name[c];
    put(out, at + 8, s.virtual_size ? s.virtual_size : std::max<std::size_t>(s.raw.size(), 1), 4);
    put(out, at + 12, 0x1000 * (i + 1), 4);
    put(out, at + 16, s.raw_size_override ? s.raw_size_override : s.raw.size(), 4);
    put(out, at + 20, s.raw_pointer_override ? s.raw_pointer_override : (s.raw.empty() ? 0 : raw_at), 4);
    put(out, at + 36, s.characteristics, 4);
    if (!s.raw.empty()) {
      out.resize(raw_at, '\0');
      out += s.raw;
      raw_at = align(out.size(), 0x200);
    }
  }
  out.resize(raw_at, '\0');
  return out;
}

std::string build_zip(const std::vector<ZipEntrySpec>& entries) {
  std::string out;
  std::string central;
  for (const ZipEntrySpec& e : entries) {
    const std::size_t at = out.size();
    const std::uint32_t flags = (e.encrypted ? 1 : 0) | (e.data_descriptor ? 8 : 0);
    const std::uint64_t compressed = e.claimed_compressed ? e.claimed_compressed : e.data.size();
    const std::uint64_t uncompressed = e.claimed_uncompressed ? e.claimed_uncompressed : e.data.size();
    std::string header(30, '\0');
    header.replace(0, 4, "PK\3\4");
    put(header, 4, 20, 2);
    put(header, 6, flags, 2);
    put(header, 18, e.data_descriptor ? 0 : compressed, 4);
    put(header, 22, e.data_descriptor ? 0 : uncompressed, 4);
    put(header, 26, e.name.size(), 2);
    out += header + e.name + e.data;
    std::string record(46, '\0');
    record.replace(0, 4, "PK\1\2");
    put(record, 4, 20, 2);
    put(record, 6, 20, 2);
    put(record, 8, flags, 2);
    put(record, 20, compressed, 4);
    put(record, 24, uncompressed, 4);
    put(record, 28, e.name.size(), 2);
    put(record, 42, at, 4);
    central += record + e.name;
  }
  const std::size_t central_at = out.size();
  out += central;
  std::string end(22, '\0');
  end.replace(0, 4, "PK\5\6");
  put(end, 8, entries.size() & 0xFFFF, 2);
  put(end, 10, entries.size() & 0xFFFF, 2);
  put(end, 12, central.size(), 4);
  put(end, 16, central_at, 4);
  return out + end;
}

std::string random_bytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string out(count, '\0');
  for (char& c : out) c = static_cast<char>(engine() & 0xFF);
  return out;
}

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + path.string());
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> finding_texts(const FileVerdict& verdict) {
  std::vector<std::string> out;
  for (const Finding& f : verdict.findings) out.push_back(f.text);
  return out;
}

std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-" + "ANTIVIRUS-TEST-FILE!$H+H*";
}

}  // namespace kelvarin::shield::testing

#include "kelvarin/os/process.h"

namespace kelvarin::shield::testing {

std::filesystem::path write_hash_database(const std::filesystem::path& folder,
                                          const std::vector<std::pair<std::filesystem::path, std::string>>& files) {
  std::filesystem::create_directories(folder);
  std::string database;
  for (const auto& [file, name] : files) {
    auto run = os::run_process("sigtool", {"--sha256", file.string()}, {.capture_output = true});
    if (!run || run->exit_code != 0) throw std::runtime_error("sigtool failed for " + file.string());
    // "digest:size:file name" -> "digest:size:signature name"
    const std::string& line = run->output;
    const std::size_t second = line.find(':', line.find(':') + 1);
    database += line.substr(0, second + 1) + name + "\n";
  }
  write_file(folder / "kelvarin-test.hsb", database);
  return folder;
}

}  // namespace kelvarin::shield::testing
