// Reference-counted objects the layer hands to the browser (browsers, frames,
// requests, callbacks, command lines...). Each embeds its C struct first so a
// struct pointer and the object pointer are the same address.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "kelvarin/cef/cef_capi.h"

namespace kelvarin::cef {

// Objects of the layer alive in this process (any thread).
std::atomic<int64_t>& live_layer_objects();

template <class S, class Derived>
struct LayerObject {
  S cef{};  // must stay the first member
  std::atomic<int64_t> refs{1};

  LayerObject() {
    cef.base.size = sizeof(S);
    cef.base.add_ref = &add_ref_slot;
    cef.base.release = &release_slot;
    cef.base.has_one_ref = &has_one_ref_slot;
    cef.base.has_at_least_one_ref = &has_at_least_one_ref_slot;
    live_layer_objects().fetch_add(1);
  }
  LayerObject(const LayerObject&) = delete;
  LayerObject& operator=(const LayerObject&) = delete;
  ~LayerObject() { live_layer_objects().fetch_sub(1); }

  static Derived* from(const void* p) {
    return static_cast<Derived*>(reinterpret_cast<LayerObject*>(const_cast<void*>(p)));
  }
  S* get() { return &cef; }
  // A new reference for a caller (a getter's result).
  S* share() {
    refs.fetch_add(1);
    return &cef;
  }
  void add_ref() { refs.fetch_add(1); }
  void release() {
    if (refs.fetch_sub(1) == 1) delete static_cast<Derived*>(this);
  }

 private:
  static void add_ref_slot(cef_base_ref_counted_t* b) { from(b)->refs.fetch_add(1); }
  static int release_slot(cef_base_ref_counted_t* b) {
    auto* self = from(b);
    if (self->refs.fetch_sub(1) == 1) {
      delete self;
      return 1;
    }
    return 0;
  }
  static int has_one_ref_slot(cef_base_ref_counted_t* b) { return from(b)->refs.load() == 1 ? 1 : 0; }
  static int has_at_least_one_ref_slot(cef_base_ref_counted_t* b) { return from(b)->refs.load() != 0 ? 1 : 0; }
};

// Releases any object with a reference header; null is fine.
template <class T>
inline void release_ref(T* object) {
  if (object) object->base.release(&object->base);
}
template <class T>
inline T* add_ref(T* object) {
  if (object) object->base.add_ref(&object->base);
  return object;
}

// Calls `f` with the handler a client's getter gives, then releases the
// handler and the reference to `client` the caller handed over. Both back
// ends deliver every event this way.
template <auto Getter, class F>
inline void call_client_handler(cef_client_t* client, F&& f) {
  if (!client) return;
  if (auto getter = client->*Getter) {
    if (auto* handler = getter(client)) {
      f(handler);
      release_ref(handler);
    }
  }
  release_ref(client);
}

// A binary value holding its own copy of the bytes, as both back ends hand
// them out (certificates, bitmaps).
struct BinaryValue : LayerObject<cef_binary_value_t, BinaryValue> {
  std::vector<uint8_t> bytes;
  explicit BinaryValue(std::vector<uint8_t> b) : bytes(std::move(b)) {
    cef.get_size = [](cef_binary_value_t* s) { return from(s)->bytes.size(); };
    cef.get_data = [](cef_binary_value_t* s, void* buffer, size_t size, size_t offset) -> size_t {
      auto& b = from(s)->bytes;
      if (!buffer || offset >= b.size()) return 0;
      size_t n = std::min(size, b.size() - offset);
      std::memcpy(buffer, b.data() + offset, n);
      return n;
    };
  }
};

}  // namespace kelvarin::cef
