// Lookups per second and median latency through the resolver (cached and
// uncached names) against unbound on loopback, and CONNECT tunnel throughput
// through the proxy next to a direct connection.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "kelvarin/dns/proxy.h"
#include "kelvarin/dns/resolver.h"
#include "support/dns_test_env.h"

namespace {

using namespace kelvarin::dns;
using kelvarin::dns::testing::Origin;
using kelvarin::dns::testing::UnboundDoh;

// Times single lookups and whole-body transfers over loopback. The lookup benchmarks each build a
// fresh resolver on one shared unbound server, time every call separately and pass the samples to
// a common median reporter. The transfer benchmark opens a connection per iteration, straight to a
// streaming origin or to the proxy, and counts the bytes until the peer closes. Server, origin and
// proxy are function-local statics: they start on first use and then serve all later runs, and
// starting the proxy also starts the unbound server.
UnboundDoh& doh() {
  // Every name under bench.test answers with one public address.
  static UnboundDoh server({"bench.test. 300 IN A 93.184.216.34"}, {"local-zone: \"bench.test.\" redirect"});
  return server;
}

DnsResolverOptions resolver_options() {
  DnsResolverOptions o;
  o.ca_file = doh().ca_file();
  o.allowed_addresses = {*parse_ip_literal("127.0.0.1")};
  return o;
}

void report_median(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  // Only the middle element has to be in place, so no full sort; the caller's samples are
  // reordered. With 4 samples index 2 is taken, the upper of the two middle ones.
  std::nth_element(micros.begin(), micros.begin() + static_cast<long>(micros.size() / 2), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ResolveCached(benchmark::State& state) {
  DnsResolver resolver(Custom{doh().url()}, resolver_options());
  // This lookup fills the cache before timing starts, so the loop measures hits.
  if (!resolver.resolve_host("warm.bench.test")) {
    state.SkipWithError("lookup failed");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = resolver.resolve_host("warm.bench.test");
    // The duration is computed before push_back runs, so growth of the vector stays out of the
    // sample.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(r);
  }
  report_median(state, micros);
}
BENCHMARK(BM_ResolveCached);

void BM_ResolveUncached(benchmark::State& state) {
  DnsResolver resolver(Custom{doh().url()}, resolver_options());
  resolver.resolve_host("first.bench.test");  // connections up before timing
  std::vector<double> micros;
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::string host = "n";
    // The counter gives n0.bench.test, n1.bench.test and so on, so no name repeats within one
    // resolver's lifetime.
    host.append(std::to_string(n++)).append(".bench.test");
    const auto t0 = std::chrono::steady_clock::now();
    auto r = resolver.resolve_host(host);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
  report_median(state, micros);
}
BENCHMARK(BM_ResolveUncached)->UseRealTime();

constexpr std::size_t kTransferBytes = 64u << 20;

Origin& stream_origin() {
  static Origin origin(Origin::Mode::Stream, false, kTransferBytes);
  return origin;
}

PrivateDnsProxy& proxy() {
  static PrivateDnsProxy p = [] {
    ProxyOptions o;
    o.resolver = resolver_options();
    return *start_private_dns_proxy(Custom{doh().url()}, o);
  }();
  return p;
}

// Reads one whole answer of the stream origin; false on a short read.
bool fetch(int fd, bool via_proxy) {
  std::string head;
  if (via_proxy) {
    head.append("CONNECT 127.0.0.1:").append(std::to_string(stream_origin().port())).append(" HTTP/1.1\r\n");
    head.append("Proxy-Authorization: ").append(proxy().credentials().authorization()).append("\r\n\r\n");
    if (!kelvarin::dns::testing::send_bytes(fd, head)) return false;
    // The proxy's answer must be taken off the socket before the GET, or its bytes would count
    // towards the total below.
    if (kelvarin::dns::testing::read_exactly(fd, 39, 5000).size() != 39) return false;
  }
  if (!kelvarin::dns::testing::send_bytes(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
  std::size_t total = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  // Response headers are counted too, so a full body of 67108864 bytes always ends above that
  // number; equality means the body was cut short.
  return total > kTransferBytes;
}

void BM_Transfer(benchmark::State& state) {
  const bool via_proxy = state.range(0) == 1;
  const std::uint16_t port = via_proxy ? proxy().port() : stream_origin().port();
  for (auto _ : state) {
    // fetch reads until the peer closes, so a connection serves one iteration and its setup is
    // part of the measured time.
    const int fd = kelvarin::dns::testing::connect_loopback(port);
    const bool ok = fetch(fd, via_proxy);
    ::close(fd);
    if (!ok) {
      state.SkipWithError("short transfer");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTransferBytes));
  state.SetLabel(via_proxy ? "through the proxy tunnel" : "direct");
}
BENCHMARK(BM_Transfer)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
