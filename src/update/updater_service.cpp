// The production collaborators of the update flow.
#include <unistd.h>

#include <thread>

#include "product/identity.h"
#include "product/product_config.h"
#include "nilo/build_settings.h"
#include "update/updater/privileged_install.h"
#include "update/update_flow.h"
#include "update/updater/updater_http.h"
#include "util/log_line.h"

namespace nilo::update {
namespace {

// Adapts an Updater, held by value, to the interface the flow works with. The updater is moved in,
// so it lives exactly as long as this object.
class ComponentOps final : public UpdaterOps {
 public:
  explicit ComponentOps(Updater updater) : updater_(std::move(updater)) {}
  Result<std::optional<Update>> check() override { return updater_.check(); }
  // The flow reports no progress: the callbacks do nothing.
  Result<PackageFile> download_and_verify(const Update& update) override {
    return updater_.download_and_verify(update);
  }
  Status install(const Update& update, const PackageFile& package) override {
    return updater_.install(update, package);
  }
  std::filesystem::path bundle_location() const override { return updater_.bundle_location(); }

 private:
  Updater updater_;
};

}  // namespace

// argc is tested first, so argv[1] is not read when the program starts without arguments. The flag
// counts in first position alone.
bool is_privileged_install(int argc, char** argv) { return argc > 1 && argv[1] == kPrivilegedInstallFlag; }

// The version and the public key come from the product's own functions, not from argv, which is
// passed on alongside them.
int run_privileged_install_mode(int argc, char** argv) {
  return run_privileged_install(
      argc, argv, STDIN_FILENO,
      current_helper(product::version_text(), std::string(product::product_config().updater_public_key)),
      transfer_limits().package_max);
}

std::unique_ptr<UpdaterService> make_updater_service() {
  FlowEnvironment env;
  env.update_host = build::kUpdateHost;
  env.site_host = product::site_host();
  env.production_host = product::production_host();
  env.version = product::version_text();
  // The lambda outlives this function, so it captures the version as a copy; env itself is moved
  // away at the end.
  env.build = [version = env.version](const std::string& endpoint,
                                      const std::filesystem::path& executable,
                                      const std::filesystem::path& download_folder)
      -> Result<std::shared_ptr<UpdaterOps>> {
    UpdaterSettings settings;
    settings.pubkey_b64 = std::string(product::product_config().updater_public_key);
    // One endpoint for each updater: trying another one takes another call to build.
    settings.endpoints = {endpoint};
    settings.current_version = version;
    settings.executable_path = executable;
    settings.download_folder = download_folder;
    auto updater = build_updater(std::move(settings), make_pkexec_installer());
    // A failed build is handed on as the result, so a ComponentOps exists just when there is an
    // updater behind it.
    if (!updater) return Unexpected{updater.error()};
    return std::shared_ptr<UpdaterOps>(std::make_shared<ComponentOps>(std::move(*updater)));
  };
  env.may_write = may_write_path;
  env.log = util::print_line;
  env.sleep = [](std::chrono::seconds period) { std::this_thread::sleep_for(period); };
  return std::make_unique<UpdaterService>(std::move(env));
}

}  // namespace nilo::update
