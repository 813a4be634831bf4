#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "kelvarin/base/text.h"
#include "text.h"

namespace kelvarin::cef {
namespace {

void free_u16(cef_char16_t* p) { delete[] p; }
void free_u8(char* p) { delete[] p; }

void assign_u16(cef_string_utf16_t* out, std::u16string_view text) {
  cef_string_utf16_clear(out);
  auto* buffer = new cef_char16_t[text.size() + 1];
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size() * sizeof(cef_char16_t));
  buffer[text.size()] = 0;
  out->str = buffer;
  out->length = text.size();
  out->dtor = &free_u16;
}

void assign_u8(cef_string_utf8_t* out, std::string_view text) {
  cef_string_utf8_clear(out);
  auto* buffer = new char[text.size() + 1];
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  out->str = buffer;
  out->length = text.size();
  out->dtor = &free_u8;
}

// Text of code units below 0x80 only: the same in UTF-8 and UTF-16, so it
// converts unit for unit. Branch-free, so that it runs many at a time.
template <class C>
bool all_ascii(const C* text, size_t length) {
  unsigned bits = 0;
  for (size_t i = 0; i < length; ++i) bits |= static_cast<unsigned>(text[i]);
  return bits < 0x80;
}

// A user-free string with room for its text in the same block, so that a
// getter's answer costs one allocation and the free one release. The block
// says how much room it has, so that a freed one can be handed out again:
// a request's address is asked for and freed at every request, and each
// thread keeps the last block it freed for its next string.
struct UserfreeBlock {
  size_t room;  // units of text after `string`, not counting the closing 0
  cef_string_utf16_t string;
};
static_assert(sizeof(UserfreeBlock) % alignof(cef_char16_t) == 0);

UserfreeBlock* block_of(cef_string_userfree_t s) {
  return reinterpret_cast<UserfreeBlock*>(reinterpret_cast<char*>(s) - offsetof(UserfreeBlock, string));
}

// Larger blocks (a long data: address) go back at once rather than stay.
constexpr size_t kKeptRoom = 4096;

// The calling thread's spare block; only that thread touches it. Once the
// thread's own objects are being destroyed, blocks are released at once.
struct SpareBlock {
  UserfreeBlock* block = nullptr;
  ~SpareBlock();
};
thread_local SpareBlock t_spare;
thread_local bool t_spare_gone = false;
SpareBlock::~SpareBlock() {
  ::operator delete(block);
  block = nullptr;
  t_spare_gone = true;
}

UserfreeBlock* new_block(size_t length) {
  UserfreeBlock* b = t_spare_gone ? nullptr : t_spare.block;
  if (b && b->room >= length) {
    t_spare.block = nullptr;
  } else {
    b = ::new (::operator new(sizeof(UserfreeBlock) + (length + 1) * sizeof(cef_char16_t))) UserfreeBlock{length, {}};
  }
  b->string = {};
  return b;
}

void free_block(UserfreeBlock* b) {
  if (!t_spare_gone && b->room <= kKeptRoom) {
    // The larger of the two stays: the next address is as long, or shorter.
    if (t_spare.block && t_spare.block->room < b->room) std::swap(t_spare.block, b);
    if (!t_spare.block) {
      t_spare.block = b;
      return;
    }
  }
  ::operator delete(b);
}

cef_string_userfree_t alloc_userfree(size_t length) {
  UserfreeBlock* b = new_block(length);
  cef_string_utf16_t* s = &b->string;
  s->str = reinterpret_cast<cef_char16_t*>(b + 1);
  s->length = length;
  s->str[length] = 0;
  return s;
}

bool valid_utf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The layer's strings follow the browser's own strict conversion: invalid
// input is refused, never patched with replacement characters.
std::optional<std::u16string> utf8_to_utf16(std::string_view s) {
  if (all_ascii(s.data(), s.size())) return std::u16string(s.begin(), s.end());
  auto converted = base::utf8_to_utf16(s);
  if (!converted) return std::nullopt;
  return std::move(*converted);
}

std::optional<std::string> utf16_to_utf8(std::u16string_view s) {
  if (all_ascii(s.data(), s.size())) {
    std::string out(s.size(), '\0');
    for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char>(s[i]);
    return out;
  }
  auto converted = base::utf16_to_utf8(s);
  if (!converted) return std::nullopt;
  return std::move(*converted);
}

std::u16string u16(std::string_view text) { return utf8_to_utf16(text).value_or(std::u16string()); }
std::string u8(std::u16string_view text) { return utf16_to_utf8(text).value_or(std::string()); }
std::string u8(const cef_string_t* text) { return u8(view(text)); }

cef_string_t borrow(const std::u16string& text) {
  cef_string_t s{};
  s.str = const_cast<cef_char16_t*>(text.data());
  s.length = text.size();
  return s;
}

cef_string_userfree_t make_userfree(std::string_view text) {
  if (!all_ascii(text.data(), text.size())) return make_userfree(std::u16string_view(u16(text)));
  cef_string_userfree_t s = alloc_userfree(text.size());
  for (size_t i = 0; i < text.size(); ++i) s->str[i] = static_cast<cef_char16_t>(static_cast<unsigned char>(text[i]));
  return s;
}

cef_string_userfree_t make_userfree(std::u16string_view text) {
  cef_string_userfree_t s = alloc_userfree(text.size());
  if (!text.empty()) std::memcpy(s->str, text.data(), text.size() * sizeof(cef_char16_t));
  return s;
}

}  // namespace kelvarin::cef

using kelvarin::cef::utf16_to_utf8;
using kelvarin::cef::utf8_to_utf16;

struct _cef_string_list_impl_t {
  std::vector<std::u16string> values;
};

extern "C" {

int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output) {
  if (!output) return 0;
  auto converted = utf8_to_utf16(src ? std::string_view(src, src_len) : std::string_view());
  if (!converted) {
    cef_string_utf16_clear(output);
    return 0;
  }
  kelvarin::cef::assign_u16(output, *converted);
  return 1;
}

int cef_string_utf16_to_utf8(const cef_char16_t* src, size_t src_len, cef_string_utf8_t* output) {
  if (!output) return 0;
  auto converted = utf16_to_utf8(src ? std::u16string_view(src, src_len) : std::u16string_view());
  if (!converted) {
    cef_string_utf8_clear(output);
    return 0;
  }
  kelvarin::cef::assign_u8(output, *converted);
  return 1;
}

int cef_string_utf16_set(const cef_char16_t* src, size_t src_len, cef_string_utf16_t* output, int copy) {
  if (!output) return 0;
  std::u16string_view text = src ? std::u16string_view(src, src_len) : std::u16string_view();
  if (!kelvarin::cef::valid_utf16(text)) {
    cef_string_utf16_clear(output);
    return 0;
  }
  if (copy) {
    // Copy first: src may point into output.
    std::u16string keep(text);
    kelvarin::cef::assign_u16(output, keep);
  } else {
    cef_string_utf16_clear(output);
    output->str = const_cast<cef_char16_t*>(src);
    output->length = src_len;
    output->dtor = nullptr;
  }
  return 1;
}

void cef_string_utf16_clear(cef_string_utf16_t* str) {
  if (!str) return;
  if (str->dtor && str->str) str->dtor(str->str);
  str->str = nullptr;
  str->length = 0;
  str->dtor = nullptr;
}

void cef_string_utf8_clear(cef_string_utf8_t* str) {
  if (!str) return;
  if (str->dtor && str->str) str->dtor(str->str);
  str->str = nullptr;
  str->length = 0;
  str->dtor = nullptr;
}

// Blocks of the layer's own, as its getters make them, text and all
// (see alloc_userfree).
cef_string_userfree_utf16_t cef_string_userfree_utf16_alloc(void) { return &kelvarin::cef::new_block(0)->string; }

void cef_string_userfree_utf16_free(cef_string_userfree_utf16_t str) {
  if (!str) return;
  cef_string_utf16_clear(str);
  kelvarin::cef::free_block(kelvarin::cef::block_of(str));
}

cef_string_list_t cef_string_list_alloc(void) { return new _cef_string_list_impl_t; }

size_t cef_string_list_size(cef_string_list_t list) { return list ? list->values.size() : 0; }

int cef_string_list_value(cef_string_list_t list, size_t index, cef_string_t* value) {
  if (!list || !value || index >= list->values.size()) return 0;
  // A value is handed out the way cef_string_utf16_set copies it, so an
  // unpaired surrogate makes it unreadable.
  if (!kelvarin::cef::valid_utf16(list->values[index])) return 0;
  kelvarin::cef::assign_u16(value, list->values[index]);
  return 1;
}

void cef_string_list_append(cef_string_list_t list, const cef_string_t* value) {
  if (!list) return;
  list->values.emplace_back(kelvarin::cef::view(value));
}

void cef_string_list_clear(cef_string_list_t list) {
  if (list) list->values.clear();
}

void cef_string_list_free(cef_string_list_t list) { delete list; }

}  // extern "C"
