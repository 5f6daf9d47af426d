// Entry point of the executable: hands a later launch to the running
// instance without loading the application (see front.h), else loads the
// application module and runs it.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "app/front.h"
#include "desktop/single_instance.h"
#include "product/identity.h"
#include "util/log_line.h"

namespace {

constexpr std::string_view kErrLoad = ": cannot load the application: ";

}  // namespace

int main(int argc, char** argv) {
  using namespace nilo;
  const std::vector<std::string> args(argv, argv + (argc > 0 ? argc : 0));
  if (app::may_hand_over_early(args)) {
    const auto places = desktop::single_instance_socket_places(product::kBundleIdentifier);
    desktop::SingleInstance instance;
    auto handed = instance.hand_over_to_running(places, args, desktop::working_directory());
    if (handed && *handed) {
      if (auto note = instance.place_note(places); !note.empty()) util::log_line(desktop::kLogTag, note);
      return 0;
    }
    // No instance took it, or the socket is unusable: the application's own
    // start decides again and reports what is wrong.
  }
  // Bound lazily, as the executable's own symbols were when it held the
  // application; local, since nothing loaded later needs its symbols.
  void* module = ::dlopen(std::string(app::kAppModule).c_str(), RTLD_LAZY | RTLD_LOCAL);
  void* entry = module ? ::dlsym(module, std::string(app::kAppEntry).c_str()) : nullptr;
  if (entry == nullptr) {
    const char* why = ::dlerror();
    util::print_line(std::string(product::kProductName) + std::string(kErrLoad) + (why ? why : "no entry point"));
    return 1;
  }
  return reinterpret_cast<int (*)(int, char**)>(entry)(argc, argv);
}
