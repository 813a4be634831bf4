// The desktop's tools: looked up on PATH, started with an argument vector
// (never a shell), the default-browser job and the open-file dialog.
#include "common/desktop_tools.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "kelvarin/os/paths.h"
#include "kelvarin/os/process.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCouldNot = "Kelvarin could not be made the default browser: ";

// A variable that is set but empty counts as unset, so an empty PATH or XDG_DATA_HOME gets the
// fallback too.
std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::move(fallback);
}

// An Exec value: quoted when it must be, with the characters the desktop
// entry format reserves escaped (and "%" doubled, it starts a field code).
std::string exec_argument(const std::string& path) {
  // An empty path starts as not plain, so it comes out as a quoted empty argument and does not
  // vanish from the line.
  bool plain = !path.empty();
  for (unsigned char c : path)
    plain =
        plain && (std::isalnum(c) || std::string_view("/._-+").find(static_cast<char>(c)) != std::string_view::npos);
  if (plain) return path;
  std::string out = "\"";
  for (char c : path) {
    // The entry is unescaped twice, first as a string value and then as a quoted argument, so the
    // file needs two backslashes before these characters: /opt/a$b is written "/opt/a\\$b". A
    // backslash itself becomes four for the same reason.
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else if (c == '\n' || c == '\r') {
      // A raw line break would end the Exec line early and let the rest be read as another key.
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The trailing line breaks go first; otherwise the search would stop at the final one and return
// nothing. "warning\nfailed\n" gives "failed", and a text of one line is returned whole.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (auto at = text.rfind('\n'); at != std::string::npos) text.erase(0, at + 1);
  return text;
}

// Written beside the target and moved over it, so a half-written entry is
// never seen by the desktop.
std::optional<std::string> write_entry(const std::filesystem::path& folder, const std::string& text) {
  // Returns nothing on success and the reason on failure. The error_code forms keep file system
  // errors from being thrown, so they reach the caller as text.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec.message();
  const std::filesystem::path target = folder / kDesktopEntryName;
  {
    std::ifstream in(target, std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading through the buffer iterators does not set the stream's end flag, so the test on the
    // stream tells whether the file could be opened. An identical entry is not rewritten.
    if (in && old == text) return std::nullopt;
  }
  const std::filesystem::path temp = folder / (std::string(kDesktopEntryName) + ".new");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the test, because a full disk may show only when the buffer is written out,
    // and the destructor would swallow that error.
    out.flush();
    if (!out) return std::string("could not write ") + temp.string();
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

}  // namespace

DesktopTools desktop_tools_from_environment() {
  DesktopTools tools;
  tools.search_path = env_or("PATH", "/usr/local/bin:/usr/bin:/bin");
  // Without XDG_DATA_HOME and HOME this comes to /.local/share.
  const std::filesystem::path data =
      env_or("XDG_DATA_HOME", (std::filesystem::path(env_or("HOME", "/")) / ".local" / "share").string());
  tools.applications = data / "applications";
  // When the executable cannot be found, program stays empty, and make_default_browser reports
  // that instead of writing an entry.
  if (auto exe = os::executable_path()) tools.program = *exe;
  return tools;
}

// Folders are tried in order, and empty or relative ones are skipped since they would depend on
// the current directory: "/usr/bin::bin:/bin" looks in /usr/bin and then /bin.
std::optional<std::filesystem::path> find_tool(std::string_view search_path, std::string_view name) {
  while (true) {
    const std::size_t colon = search_path.find(':');
    const std::string_view folder = search_path.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      // access alone would also accept a folder, whose execute bit means it can be entered, hence
      // the test for a regular file.
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // Must come before the remove_prefix: npos + 1 wraps to 0, nothing would be removed and the
    // loop would not end.
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

// Only the program path goes through exec_argument. The %u must stay unescaped, as it is the field
// code the desktop replaces with the address.
std::string desktop_entry(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kelvarin\n"
         "GenericName=Web Browser\n"
         "Exec=" +
         exec_argument(program.string()) +
         " %u\n"
         "Terminal=false\n"
         "Categories=Network;WebBrowser;\n"
         "MimeType=text/html;application/xhtml+xml;x-scheme-handler/http;x-scheme-handler/https;\n";
}

std::string make_default_browser(const DesktopTools& tools) {
  const auto settings = find_tool(tools.search_path, "xdg-settings");
  if (!settings) {
    // No way to set it ourselves: the desktop's own page, when it has one.
    if (auto panel = find_tool(tools.search_path, "gnome-control-center");
        panel && os::spawn_process(*panel, {"default-apps"}, {.extra_env = tools.extra_env, .detach = true}))
      return "Choose Kelvarin under \u201cWeb browser\u201d in the settings that just opened.";
    return std::string(kCouldNot) + "this desktop has no xdg-settings.";
  }
  if (tools.program.empty()) return std::string(kCouldNot) + "the program's own file was not found.";
  // The entry has to be in place first, since xdg-settings is given only its file name.
  if (auto failed = write_entry(tools.applications, desktop_entry(tools.program)))
    return std::string(kCouldNot) + "the desktop entry could not be written: " + *failed;

  // No detach here: the job needs the exit code and the output, and waits up to 90 seconds for
  // each run.
  const os::SpawnOptions options{.extra_env = tools.extra_env, .capture_output = true};
  auto set = os::run_process(*settings, {"set", "default-web-browser", std::string(kDesktopEntryName)}, options, 90s);
  if (!set)
    return std::string(kCouldNot) + (set.error().timed_out ? "xdg-settings did not answer." : set.error().message);
  if (set->exit_code != 0) {
    // The tool's own last line is preferred. With no output and exit code 2 the sentence ends in
    // "xdg-settings failed (2)."
    std::string why = last_line(set->output);
    return std::string(kCouldNot) +
           (why.empty() ? "xdg-settings failed (" + std::to_string(set->exit_code) + ")." : why);
  }
  // An exit code of 0 is not taken as proof; the choice is read back and must name our entry
  // exactly, once the trailing line break is trimmed.
  auto check = os::run_process(*settings, {"get", "default-web-browser"}, options, 90s);
  if (!check || check->exit_code != 0 || last_line(check->output) != kDesktopEntryName)
    return std::string(kCouldNot) + "the desktop kept its choice.";
  return "Kelvarin is now your default web browser.";
}

std::optional<std::filesystem::path> desktop_file_picker(std::string_view title) {
  struct Chooser {
    const char* program;
    std::vector<std::string> args;
  };
  const Chooser choosers[] = {
      {"/usr/bin/zenity", {"--file-selection", "--title=" + std::string(title)}},
      {"/usr/bin/kdialog", {"--title", std::string(title), "--getopenfilename"}},
  };
  // The first chooser installed decides. Cancelling zenity ends the function and does not bring up
  // kdialog as a second dialog.
  for (const Chooser& c : choosers) {
    std::error_code ec;
    if (!std::filesystem::exists(c.program, ec)) continue;
    auto run = os::run_process(c.program, c.args, {.capture_output = true});
    if (!run || run->exit_code != 0) return std::nullopt;  // cancelled
    // The chosen path is the last line that is one; toolkits may print
    // warnings before it.
    std::optional<std::filesystem::path> chosen;
    // A view into run's output, which outlives the loop; chosen holds a path of its own, so it can
    // be returned.
    std::string_view rest = run->output;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.starts_with('/')) chosen = std::filesystem::path(line);
      // A last line without a line break leaves the rest empty, which ends the loop.
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return chosen;
  }
  return std::nullopt;
}

}  // namespace kelvarin::app
