// The file scan beside its peers on one generated folder of mixed files:
// scan_file (without the second opinion), clamscan with a small database,
// and sha256sum, since every byte must be hashed anyway. Prints MB/s, CPU
// seconds and the ratios. The folder is read once before timing, so all
// three read from the page cache and the figures compare work, not the disk.
//
//   bench-shield-scan [--dir D] [--mib N] [--rounds N] [--peers 0|1]
//   (--peers 0 times scan_file alone, for profiling)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelvarin/os/process.h"
#include "kelvarin/shield/file_scan.h"

namespace fs = std::filesystem;
using kelvarin::shield::scan_file;

namespace {

// Each draw feeds the next through shifts and xors, so a zero state would stay zero for good; the
// seed must be non-zero.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Takes one draw per 8 bytes, then one draw per byte for the tail: n = 20 uses two draws for 16
// bytes and four for the rest.
std::string random_bytes(Rng& rng, std::size_t n) {
  std::string out(n, '\0');
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v = rng.next();
    std::memcpy(out.data() + i, &v, 8);
  }
  for (; i < n; ++i) out[i] = static_cast<char>(rng.next());
  return out;
}

// Appends whole words until n is reached, then cuts the last one. The longest word has 11
// characters, so the text overshoots by at most 10 and the 16 spare bytes avoid a regrowth.
std::string words(Rng& rng, std::size_t n) {
  static const char* vocab[] = {"the ",       "file ",       "download ", "report ", "invoice ",
                                "quarterly ", "numbers ",    "function ", "return ", "value ",
                                "echo ",      "Write-Host ", "\n",        "data ",   "page "};
  std::string out;
  out.reserve(n + 16);
  while (out.size() < n) out += vocab[rng.next() % std::size(vocab)];
  out.resize(n);
  return out;
}

// Stores v low byte first, as PE and ZIP fields require: 0x20B with width 2 becomes 0B 02. It
// overwrites in place, so s must already reach at + width.
void put(std::string& s, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A PE32+ image with a code section of text-like bytes and a packed-looking one.
std::string pe_file(Rng& rng, std::size_t n) {
  // Each section gets half of what follows the 0x400 byte header, rounded down to the 0x200 file
  // alignment. With n = 5000 that is 1988, rounded to 1536, so the file has 4096 bytes. The
  // subtraction is unsigned, so n must not be below 0x400.
  const std::size_t half = std::max<std::size_t>((n - 0x400) / 2 / 0x200 * 0x200, 0x200);
  std::string out(0x400, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  put(out, 0x3C, 0x80, 4);
  // The explicit length keeps the two zero bytes. A plain literal would end after "PE", and
  // replacing four bytes with two would shift all later header fields.
  out.replace(0x80, 4, std::string("PE\0\0", 4));
  put(out, 0x86, 2, 2);
  put(out, 0x94, 240, 2);
  put(out, 0x98, 0x20B, 2);
  put(out, 0x98 + 16, 0x1000, 4);
  put(out, 0x98 + 112 + 12, 0x28, 4);
  const std::size_t table = 0x98 + 240;
  const char* names[] = {".text", ".rsrc"};
  for (int i = 0; i < 2; ++i) {
    const std::size_t at = table + 40 * i;
    std::memcpy(out.data() + at, names[i], std::strlen(names[i]));
    put(out, at + 8, half, 4);
    put(out, at + 12, 0x1000 * (i + 1), 4);
    put(out, at + 16, half, 4);
    // The raw offsets must match the order of the appends below: the first section starts at
    // 0x400, right after the header, and the second at 0x400 + half.
    put(out, at + 20, 0x400 + half * i, 4);
    put(out, at + 36, i == 0 ? 0x60000020 : 0x40000040, 4);
  }
  out += words(rng, half);
  out += random_bytes(rng, half);
  return out;
}

std::string elf_file(Rng& rng, std::size_t n) {
  // The literal is split after \x7F because the E of ELF is a hex digit and would be read as part
  // of the escape. The 7 bytes and 57 zeros fill the 64 byte header, so n must be at least 64.
  return std::string(
             "\x7F"
             "ELF\x02\x01\x01",
             7) +
         std::string(57, '\0') + random_bytes(rng, n - 64);
}

// Stored entries of mixed text and noise.
std::string zip_file(Rng& rng, std::size_t n) {
  std::string out;
  // The 64 byte margin leaves room for the 30 byte header and the name, so the subtraction for
  // left can't wrap. For n = 4096 the first name has 16 characters, left is 4050, and the single
  // entry fills the file exactly.
  for (int i = 0; out.size() + 64 < n; ++i) {
    const std::string name = "folder/part" + std::to_string(i) + (i % 5 == 0 ? ".txt" : ".bin");
    const std::size_t left = n - out.size() - 30 - name.size();
    const std::string data = i % 2 ? random_bytes(rng, std::min<std::size_t>(left, 200'000))
                                   : words(rng, std::min<std::size_t>(left, 120'000));
    // The method field stays 0, which means stored, so the packed and unpacked sizes written below
    // are the same number.
    std::string header(30, '\0');
    header.replace(0, 4, "PK\3\4");
    put(header, 18, data.size(), 4);
    put(header, 22, data.size(), 4);
    put(header, 26, name.size(), 2);
    out += header + name + data;
  }
  return out;
}

std::string pdf_file(Rng& rng, std::size_t n) {
  std::string out =
      "%PDF-1.7\n1 0 obj << /Type /Catalog /OpenAction 3 0 R /Pages 2 0 R >> endobj\n3 0 obj << /JS (x) >>\n";
  while (out.size() < n) { out += "stream\n" + random_bytes(rng, 40'000) + "\nendstream\n" + words(rng, 4000); }
  // A round adds about 44,000 bytes, so the cut often falls inside a stream; a 4096 byte file ends
  // within its first block of noise.
  out.resize(n);
  return out;
}

// Holds the recipe instead of the bytes, so generate can build and write one file at a time
// without keeping the whole folder in memory.
struct Planned {
  std::string name;
  std::string (*make)(Rng&, std::size_t);
  std::size_t size;
};

// Scripts and documents carry a few risky marks, so the finding paths run too.
std::string script_file(Rng& rng, std::size_t n) {
  // The two opening lines are 46 characters long; change the number with the text, or the file
  // misses its planned size.
  return "param($x)\nStart-Process x -WindowStyle Hidden\n" + words(rng, n - 46);
}
std::string text_file(Rng& rng, std::size_t n) { return words(rng, n); }
std::string jpeg_file(Rng& rng, std::size_t n) { return "\xFF\xD8\xFF\xE0" + random_bytes(rng, n - 4); }
std::string png_file(Rng& rng, std::size_t n) { return "\x89PNG\r\n\x1A\n" + random_bytes(rng, n - 8); }

// Deletes dir with all its contents first, so callers must pass a folder of their own; main passes
// the "files" subfolder. The fixed seed gives the same files for the same total. Sizes are drawn
// before contents from one generator, so a change to the plan changes the bytes of the files as
// well.
std::vector<fs::path> generate(const fs::path& dir, std::size_t total) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  Rng rng{0x9E3779B97F4A7C15ull};
  std::vector<Planned> plan;
  // A few large files, then many small and medium ones, in rotation.
  const std::size_t large = total / 8;
  plan.push_back({"installer.exe", pe_file, large});
  plan.push_back({"archive.zip", zip_file, large});
  plan.push_back({"movie-sample.jpg", jpeg_file, large / 2});
  plan.push_back({"manual.pdf", pdf_file, large / 2});
  // Two whole and two half shares make three. At 200 MiB, large is 25 MiB, so 75 MiB are used and
  // the loop below fills the other 125.
  std::size_t used = 3 * large;
  const std::pair<const char*, std::string (*)(Rng&, std::size_t)> kinds[] = {
      {".exe", pe_file},     {".so", elf_file},   {".zip", zip_file}, {".pdf", pdf_file},
      {".ps1", script_file}, {".jpg", jpeg_file}, {".png", png_file}, {".txt", text_file}};
  for (int i = 0; used < total; ++i) {
    const auto& [ext, make] = kinds[i % std::size(kinds)];
    // Every seventh file may reach about 4 MiB, the others about 256 KiB. Since 7 and the 8 kinds
    // share no factor, the bigger ones move through the kinds: .exe at 0, .txt at 7, .png at 14.
    std::size_t size = 4096 + rng.next() % (i % 7 == 0 ? 4 << 20 : 256 << 10);
    // The last file shrinks to what is left but not below 4096, which keeps the header
    // subtractions in the makers from wrapping. With 1000 bytes left, the folder ends 3096 over
    // the total.
    size = std::min(size, std::max<std::size_t>(total - used, 4096));
    plan.push_back({"file" + std::to_string(i) + ext, make, size});
    used += size;
  }
  std::vector<fs::path> files;
  for (const Planned& p : plan) {
    const fs::path path = dir / p.name;
    std::ofstream(path, std::ios::binary) << p.make(rng, p.size);
    files.push_back(path);
  }
  return files;
}

// The counters run from the start of the process, so callers take differences. RUSAGE_CHILDREN
// counts a child once it has ended and been waited for.
double cpu_seconds(int who) {
  rusage r{};
  ::getrusage(who, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Figure {
  std::string tool;
  double seconds = 1e30;  // best round
  double cpu = 0;         // of that round
};

// Keeps the round with the shortest wall time and that round's own CPU time, so both numbers
// describe the same run. Of rounds taking 1.2, 1.0 and 1.1 s the second is reported, even if
// another used less CPU. With zero rounds, seconds stays at 1e30.
template <typename Run>
Figure measure(std::string tool, int who, int rounds, Run run) {
  Figure best{std::move(tool)};
  for (int r = 0; r < rounds; ++r) {
    const double cpu0 = cpu_seconds(who);
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (wall < best.seconds) {
      best.seconds = wall;
      best.cpu = cpu_seconds(who) - cpu0;
    }
  }
  return best;
}

void run_tool(const fs::path& program, std::vector<std::string> args) {
  auto result = kelvarin::os::run_process(program, args, {.capture_output = true});
  // Exit code 1 has to pass because clamscan uses it to say that something was found; 2 and above
  // are errors.
  if (!result || result->exit_code > 1) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
                 result ? result->output.substr(0, 400).c_str() : result.error().message.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "/tmp/kelvarin-shield-bench";
  std::size_t mib = 200;
  int rounds = 3;
  bool peers = true;
  // Options are read in pairs, so a last key without a value is ignored, and an unknown key is
  // skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--dir")
      dir = argv[i + 1];
    else if (key == "--mib")
      mib = std::strtoul(argv[i + 1], nullptr, 10);
    else if (key == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (key == "--peers")
      peers = std::string(argv[i + 1]) != "0";
  }
  const std::vector<fs::path> files = generate(dir / "files", mib << 20);
  std::uint64_t bytes = 0;
  // Sums the sizes on disk instead of trusting the requested total, because pe_file rounds down
  // and the last file may run over.
  for (const fs::path& f : files) bytes += fs::file_size(f);

  // A small database: a few body and hash signatures, so rule loading and
  // matching do not dominate clamscan's figure.
  const fs::path db = dir / "db";
  fs::create_directories(db);
  std::ofstream(db / "bench.ndb") << "Bench.Body.A:0:*:6b656c766172696e2d62656e63682d6d61726b6572\n"
                                     "Bench.Body.B:1:*:4d5a90000300000004000000ffff\n"
                                     "Bench.Body.C:0:*:2f4a617661536372697074{-20}2f4f70656e416374696f6e\n";
  std::ofstream(db / "bench.hsb")
      << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad:3:Bench.Hash.Abc\n";

  std::vector<std::string> paths;
  for (const fs::path& f : files) paths.push_back(f.string());
  std::vector<std::string> sha_args = paths;
  // The "--" ends the options, so no path can be taken for one. All files go into one call, so
  // each round pays for one start and one database load.
  std::vector<std::string> clam_args = {"--no-summary", "--database=" + db.string(), "--"};
  clam_args.insert(clam_args.end(), paths.begin(), paths.end());

  run_tool("sha256sum", sha_args);  // warm the page cache

  std::uint64_t findings = 0;
  const Figure ours = measure("scan_file", RUSAGE_SELF, rounds, [&] {
    // Reset at the start of each round, so the printed count belongs to one pass and not to the
    // sum of the rounds.
    findings = 0;
    for (const fs::path& f : files) {
      auto verdict = scan_file(f, false);
      if (!verdict) {
        std::fprintf(stderr, "scan_file failed on %s: %s\n", f.c_str(), verdict.error().c_str());
        std::exit(1);
      }
      findings += verdict->findings.size();
    }
  });
  // sha256sum has already run once to warm the cache, so it must be installed even when the peers
  // are off.
  if (!peers) {
    std::printf("scan_file: %.1f MB/s, %.3f CPU s over %.1f MiB\n", bytes / 1e6 / ours.seconds, ours.cpu,
                bytes / 1048576.0);
    return 0;
  }
  const Figure sha = measure("sha256sum", RUSAGE_CHILDREN, rounds, [&] { run_tool("sha256sum", sha_args); });
  const Figure clam = measure("clamscan", RUSAGE_CHILDREN, rounds, [&] { run_tool("clamscan", clam_args); });

  std::printf("folder: %zu files, %.1f MiB (%s); best of %d rounds, from the page cache\n", files.size(),
              bytes / 1048576.0, (dir / "files").c_str(), rounds);
  std::printf("scan_file findings per pass: %llu\n\n", static_cast<unsigned long long>(findings));
  std::printf("%-10s %10s %10s %8s %14s %14s\n", "tool", "seconds", "MB/s", "CPU s", "MB/s vs sha", "CPU vs sha");
  for (const Figure* f : {&ours, &sha, &clam}) {
    // Rates use MB of 10^6 bytes while sizes print in MiB: 200 MiB is 209.7 MB, so 2 s gives 104.9
    // MB/s. The two ratios point opposite ways: above 1 means faster in the first but more CPU
    // time in the second.
    const double mbps = bytes / 1e6 / f->seconds;
    std::printf("%-10s %10.3f %10.1f %8.3f %13.2fx %13.2fx\n", f->tool.c_str(), f->seconds, mbps, f->cpu,
                sha.seconds / f->seconds, f->cpu / sha.cpu);
  }
  std::printf("\nscan_file vs clamscan: %.2fx the throughput, %.2fx the CPU time\n", clam.seconds / ours.seconds,
              ours.cpu / clam.cpu);
  return 0;
}
