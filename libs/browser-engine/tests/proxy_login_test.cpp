/*
 * Checks that the kept proxy login is given only to a proxy challenge from the same host and port.
 * set_engine_proxy_login keeps its value between calls, so the test clears it first and again at
 * the end, and each case gets a fresh RecordingAuth.
 */
#include "kelvarin/engine/proxy_login.h"

#include <gtest/gtest.h>

#include "kelvarin/engine/cef_binding.h"

namespace kelvarin::engine {
namespace {

// A callback that keeps what it was given.
struct RecordingAuth {
  // Must stay the first member: cont receives a pointer to this struct and casts it back to the
  // whole RecordingAuth.
  cef_auth_callback_t cef{};
  std::string user, password;
  bool answered = false;
  RecordingAuth() {
    cef.base.size = sizeof cef;
    cef.base.add_ref = [](cef_base_ref_counted_t*) {};
    // The object lives on the test's stack, so taking and releasing references changes nothing.
    cef.base.release = [](cef_base_ref_counted_t*) { return 0; };
    cef.cont = [](cef_auth_callback_t* s, const cef_string_t* u, const cef_string_t* p) {
      auto* self = reinterpret_cast<RecordingAuth*>(s);
      self->user = cef_string_to_string(u);
      self->password = cef_string_to_string(p);
      self->answered = true;
    };
  }
};

TEST(ProxyLogin, OnlyOurProxysChallengeGetsTheLogin) {
  set_engine_proxy_login(std::nullopt);
  RecordingAuth none;
  EXPECT_EQ(answer_proxy_login(true, "127.0.0.1", 5353, &none.cef), 0) << "no login kept";

  set_engine_proxy_login(ProxyLogin{"127.0.0.1", 5353, "run-user", SecretText("run-secret")});
  struct Case {
    bool proxy;
    std::string host;
    int port;
    int answer;
  };
  const Case cases[] = {
      {true, "127.0.0.1", 5353, 1},
      {false, "127.0.0.1", 5353, 0},  // a web server on the same port asks for a login
      {true, "127.0.0.1", 8080, 0},
      {true, "proxy.example.test", 5353, 0},
  };
  for (const Case& c : cases) {
    RecordingAuth auth;
    EXPECT_EQ(answer_proxy_login(c.proxy, c.host, c.port, &auth.cef), c.answer) << c.host << ":" << c.port;
    // A refusal must also leave the callback untouched, not continue it with empty texts.
    EXPECT_EQ(auth.answered, c.answer == 1);
    if (c.answer == 1) {
      EXPECT_EQ(auth.user, "run-user");
      EXPECT_EQ(auth.password, "run-secret");
    }
  }
  set_engine_proxy_login(std::nullopt);
}

}  // namespace
}  // namespace kelvarin::engine
