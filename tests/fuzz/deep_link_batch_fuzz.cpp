// A batch of deep links as the deep-link service hands it over (a JSON array
// of URL strings), with the main window open.
#include <memory>

#include "deeplink/handoff.h"
#include "deeplink/pending_auth.h"
#include "fuzz_input.h"
#include "support/fake_shell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nilo;
  static auto* app = [] {
    auto* a = new shell::testing::FakeApp;
    a->state().manage(std::make_shared<deeplink::PendingAuth>());
    (void)a->create_window({.label = "main"});
    return a;
  }();
  deeplink::handle_batch(*app, fuzz::text(data, size));
  app->fake_window("main")->scripts.clear();  // keep memory flat over millions of runs
  app->fake_window("main")->requests.clear();
  return 0;
}
