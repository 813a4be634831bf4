#pragma once

// Text rules of the file scan: what a script does (deleting backups,
// switching off protection, fetching and running code, hiding itself) and
// the wording and code traces of ransom notes.

#include <cstddef>
#include <string>
#include <string_view>

#include "kelvarin/shield/verdict.h"

namespace kelvarin::shield {

// `text` is the head decoded as UTF-8 (at most 2 MiB); `script_type` is set
// when the file's extension names a script.
void check_script_rules(FileVerdict& verdict, std::string_view text, bool script_type);

// `head` is the raw kept head; notes saved as UTF-16LE are read too.
void check_ransom_note(FileVerdict& verdict, std::string_view head);

// The patterns live in the program scrambled, so the browser's own binary
// does not read as a script that does these things.
std::string unscramble_pattern(const unsigned char* bytes, std::size_t count);

}  // namespace kelvarin::shield
