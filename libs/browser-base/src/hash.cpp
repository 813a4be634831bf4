/*
 * Hashes bytes with FNV-1a or with libsodium's SHA-256, and spells results as hex. The Sha256
 * class keeps libsodium's state inside its own byte array, so the header needs no sodium include;
 * the constructor builds the state there, update feeds it, and finish takes the digest and starts
 * afresh.
 */
#include "kelvarin/base/hash.h"

#include <sodium.h>

#include <new>

namespace kelvarin::base {

namespace {

// The array is declared as bytes, so launder is needed to reach the state object that the
// constructor placed in it.
crypto_hash_sha256_state* sha_state(unsigned char* storage) {
  return std::launder(reinterpret_cast<crypto_hash_sha256_state*>(storage));
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Unsigned, so that a byte such as 0xff is mixed in as 255 and not sign-extended over the upper
  // bits.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string fnv1a64_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::uint64_t hash = fnv1a64(bytes);
  std::string out(16, '0');
  // Fills from the right, lowest four bits first: a hash ending in 0x2c puts 'c' at index 15 and
  // '2' at 14.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[hash & 0xf];
    hash >>= 4;
  }
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

Sha256::Sha256() {
  static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(state_), "SHA-256 state does not fit");
  static_assert(alignof(crypto_hash_sha256_state) <= 16, "SHA-256 state alignment");
  auto* state = new (state_) crypto_hash_sha256_state;
  crypto_hash_sha256_init(state);
}

// Wipes the state, which can still hold message bytes; sodium_memzero is not optimised away as a
// plain memset could be.
Sha256::~Sha256() { sodium_memzero(state_, sizeof(state_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  crypto_hash_sha256_update(sha_state(state_), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  crypto_hash_sha256_final(sha_state(state_), digest.data());
  // Ready for another message, so a finished hasher is never left half-used.
  crypto_hash_sha256_init(sha_state(state_));
  return digest;
}

}  // namespace kelvarin::base
