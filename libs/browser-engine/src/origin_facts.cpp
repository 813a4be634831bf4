// The per-thread memo of request origins: a direct-mapped table that
// never allocates once made, so a miss costs one look-up in each table and
// a hit one hash and one compare.

#include "origin_facts.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "kelvarin/privacy/site.h"
#include "kelvarin/shield/threat_lists.h"

namespace kelvarin::engine {
namespace {

// Longer origins are rare and worked out at each request; a slot takes
// two cache lines.
constexpr std::size_t kLongestKept = 63;

struct alignas(64) Slot {
  char origin[kLongestKept];
  std::uint8_t length = 0;           // 0: empty
  shield::ThreatLists::Stamp stamp;  // the lists' stamp read before `facts.standing` was worked out
  OriginFacts facts;
};

// A busy page asks a hundred origins or so. Four times as many slots kept
// hardly more of the origins asked again in a long run of pages, and cost
// more cache.
struct Memo {
  std::array<Slot, 512> slots;
  Slot spare;  // for origins too long to keep
};

// The slot of an origin: its host's first and last eight bytes and its
// length, mixed. Hosts that share both ends and the length are rare among
// the few dozen origins of a run of pages; the library's byte hash costs
// more than the rest of a memo hit.
std::size_t slot_of(std::string_view origin, std::size_t host_at) {
  // An origin is "http://" or "https://" and a host: eight bytes at least.
  const std::size_t n = origin.size();
  const std::size_t front = n - host_at >= 8 ? host_at : n - 8;
  std::uint64_t a, b;
  std::memcpy(&a, origin.data() + front, 8);
  std::memcpy(&b, origin.data() + n - 8, 8);
  std::uint64_t h = a * 0x9e3779b97f4a7c15u ^ (b + n);
  h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdu;  // every byte into the low bits the table takes
  return static_cast<std::size_t>(h ^ (h >> 33));
}

void work_out(Slot& slot, std::string_view origin, std::size_t host_at, const shield::ThreatLists& lists,
              const shield::ThreatLists::Stamp& stamp, bool host_known) {
  const std::string_view host = origin.substr(host_at);
  if (!host_known) slot.facts = {privacy::host_facts(origin.substr(0, host_at - 3), host), {}, kDomainNotAsked};
  slot.facts.standing = shield::origin_standing(lists, origin.substr(0, host_at - 3), host, origin);
  slot.stamp = stamp;
}

}  // namespace

OriginFacts& origin_facts(std::string_view origin, std::size_t host_at) {
  // One per thread that judges requests (CEF's IO thread in the program),
  // made on its first request: no lock, and no thread pays for it that
  // never asks.
  thread_local std::unique_ptr<Memo> memo;
  if (!memo) memo = std::make_unique<Memo>();
  const shield::ThreatLists& lists = shield::threat_lists();
  // Read before anything is worked out: a change that lands meanwhile
  // leaves the slot with the older stamp, to be worked out again.
  const shield::ThreatLists::Stamp stamp = lists.stamp();
  if (origin.size() > kLongestKept) {
    work_out(memo->spare, origin, host_at, lists, stamp, false);
    return memo->spare.facts;
  }
  Slot& slot = memo->slots[slot_of(origin, host_at) & (memo->slots.size() - 1)];
  if (slot.length != origin.size() || std::memcmp(slot.origin, origin.data(), origin.size()) != 0) {
    std::memcpy(slot.origin, origin.data(), origin.size());
    slot.length = static_cast<std::uint8_t>(origin.size());
    work_out(slot, origin, host_at, lists, stamp, false);
  } else if (slot.stamp != stamp) {
    work_out(slot, origin, host_at, lists, stamp, true);
  }
  return slot.facts;
}

std::string_view registrable_domain(OriginFacts& facts, std::string_view host) {
  if (facts.domain_at == kDomainNotAsked)
    facts.domain_at = static_cast<std::size_t>(privacy::registrable_domain(host).data() - host.data());
  return host.substr(facts.domain_at);
}

}  // namespace kelvarin::engine
