/*
 * Splits a command line into a program, switches and plain arguments, and serves them through
 * CEF's C function table. Both init functions empty the object and feed tokens one at a time to
 * parse_token, which sorts them and stores switches through set_switch; the append functions write
 * to the same lists without parsing. Lookups go through find, and text is held as UTF-16 and
 * turned into UTF-8 on the way out. Nothing here takes a lock.
 */
#include "command_line.h"

#include "object.h"
#include "text.h"

namespace kelvarin::cef {
namespace {

struct CommandLine : LayerObject<cef_command_line_t, CommandLine> {
  std::u16string program;
  std::vector<std::pair<std::u16string, std::u16string>> switches;
  std::vector<std::u16string> arguments;

  CommandLine();

  // Sorts one token by what came before it. switches_done belongs to the caller and lasts for one
  // parse: after a bare "--", which is itself dropped, tokens such as "--x" are kept as arguments.
  void parse_token(std::u16string token, bool& switches_done) {
    if (program.empty() && switches.empty() && arguments.empty()) {
      program = std::move(token);
      return;
    }
    if (!switches_done && token == u"--") {
      switches_done = true;
      return;
    }
    size_t dashes = 0;
    // A lone "-" has size 1, so it gets no dashes and stays an argument.
    if (!switches_done && token.size() > 1 && token[0] == u'-') dashes = token[1] == u'-' ? 2 : 1;
    if (dashes == 0 || token.size() == dashes) {
      arguments.push_back(std::move(token));
      return;
    }
    std::u16string body = token.substr(dashes);
    // Only the first "=" splits: "--a=b=c" gives the name "a" and the value "b=c".
    auto eq = body.find(u'=');
    if (eq == std::u16string::npos) {
      set_switch(body, u"");
    } else {
      set_switch(body.substr(0, eq), body.substr(eq + 1));
    }
  }

  // Names are unique: a repeat replaces the value but keeps the first position, so "--a=1 --b
  // --a=2" is held as a=2, then b.
  void set_switch(const std::u16string& name, const std::u16string& value) {
    for (auto& [n, v] : switches) {
      if (n == name) {
        v = value;
        return;
      }
    }
    switches.emplace_back(name, value);
  }

  // The pointer leads into switches, so it must not be kept across a change to them. Null means
  // absent; a bare switch gives a pointer to an empty string.
  const std::u16string* find(std::u16string_view name) const {
    for (auto& [n, v] : switches)
      if (n == name) return &v;
    return nullptr;
  }
};

int is_valid(cef_command_line_t*) { return 1; }

void init_from_argv(cef_command_line_t* self, int argc, const char* const* argv) {
  auto* line = CommandLine::from(self);
  // Emptied first because parse_token takes a token as the program only while all three are empty;
  // with leftovers, argv[0] would become an argument.
  line->program.clear();
  line->switches.clear();
  line->arguments.clear();
  bool done = false;
  for (int i = 0; i < argc; ++i) line->parse_token(u16(argv[i] ? argv[i] : ""), done);
}

void init_from_string(cef_command_line_t* self, const cef_string_t* text) {
  auto* line = CommandLine::from(self);
  line->program.clear();
  line->switches.clear();
  line->arguments.clear();
  std::u16string_view s = view(text);
  bool done = false;
  std::u16string token;
  bool in_token = false, quoted = false;
  for (char16_t c : s) {
    if (c == u'"') {
      // Quotes group and are dropped: --name="a b" is one token with the value "a b". Marking the
      // token as begun lets "" yield an empty argument.
      quoted = !quoted;
      in_token = true;
    } else if (!quoted && (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')) {
      if (in_token) line->parse_token(std::move(token), done);
      token.clear();
      in_token = false;
    } else {
      token.push_back(c);
      in_token = true;
    }
  }
  if (in_token) line->parse_token(std::move(token), done);
}

cef_string_userfree_t get_command_line_string(cef_command_line_t* self) {
  auto* line = CommandLine::from(self);
  std::u16string out = line->program;
  for (auto& [n, v] : line->switches) {
    // Switches come before arguments whatever the input order, always with two dashes: "app x -a"
    // comes back as "app --a x".
    out += u" --" + n;
    if (!v.empty()) out += u"=" + v;
  }
  for (auto& a : line->arguments) out += u" " + a;
  return make_userfree(u8(out));
}

cef_string_userfree_t get_program(cef_command_line_t* self) {
  return make_userfree(u8(CommandLine::from(self)->program));
}

int has_switches(cef_command_line_t* self) { return CommandLine::from(self)->switches.empty() ? 0 : 1; }

int has_switch(cef_command_line_t* self, const cef_string_t* name) {
  return CommandLine::from(self)->find(view(name)) ? 1 : 0;
}

cef_string_userfree_t get_switch_value(cef_command_line_t* self, const cef_string_t* name) {
  auto* v = CommandLine::from(self)->find(view(name));
  return v ? make_userfree(u8(*v)) : nullptr;
}

void append_switch(cef_command_line_t* self, const cef_string_t* name) {
  // The name is stored as given, without dashes being stripped, and a switch already present loses
  // its value.
  CommandLine::from(self)->set_switch(std::u16string(view(name)), u"");
}

void append_switch_with_value(cef_command_line_t* self, const cef_string_t* name, const cef_string_t* value) {
  CommandLine::from(self)->set_switch(std::u16string(view(name)), std::u16string(view(value)));
}

void append_argument(cef_command_line_t* self, const cef_string_t* argument) {
  CommandLine::from(self)->arguments.emplace_back(view(argument));
}

CommandLine::CommandLine() {
  cef.is_valid = &is_valid;
  cef.init_from_argv = &init_from_argv;
  cef.init_from_string = &init_from_string;
  cef.get_command_line_string = &get_command_line_string;
  cef.get_program = &get_program;
  cef.has_switches = &has_switches;
  cef.has_switch = &has_switch;
  cef.get_switch_value = &get_switch_value;
  cef.append_switch = &append_switch;
  cef.append_switch_with_value = &append_switch_with_value;
  cef.append_argument = &append_argument;
}

}  // namespace

cef_command_line_t* new_command_line() { return (new CommandLine)->get(); }

std::vector<std::pair<std::string, std::string>> command_line_switches(cef_command_line_t* line) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!line) return out;
  for (auto& [n, v] : CommandLine::from(line)->switches) out.emplace_back(u8(n), u8(v));
  return out;
}

}  // namespace kelvarin::cef
