// The install step of an update, alone in a process of its own, as the
// application's update worker runs it: the package is verified with the given
// key, then Updater::install replaces the bundle (directly where this user
// may; otherwise through the privileged helper, started without pkexec). The
// fault tests kill this process at each file-system call in turn.
//
// usage: nilo-install-probe <executable in the bundle> <package> <version> <signature Base64> <public key Base64>
// Prints "installed" and exits 0, or prints the error and exits 1 (2: usage).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "update/updater/minisign.h"
#include "update/updater/privileged_install.h"
#include "update/updater/updater.h"

namespace {

int failed(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nilo;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <executable> <package> <version> <signature Base64> <public key Base64>\n",
                 argc > 0 ? argv[0] : "nilo-install-probe");
    return 2;
  }
  const std::filesystem::path executable = argv[1];
  const std::string version = argv[3], signature = argv[4], key = argv[5];

  update::UpdaterSettings settings;
  settings.pubkey_b64 = key;
  settings.endpoints = {"https://localhost/latest.json"};
  settings.current_version = "0.0.0";
  settings.executable_path = executable;
  // Downloads land here in the application too: a private folder of this user's.
  settings.download_folder = std::filesystem::temp_directory_path() / ("nilo-install-probe-" + std::to_string(getuid()));
  auto updater = update::build_updater(settings, update::make_helper_installer({}));
  if (!updater) return failed(updater.error().message);

  auto package = update::PackageFile::create(settings.download_folder);
  if (!package) return failed(package.error().message);
  const int in = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed(std::string("cannot open ") + argv[2]);
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) return failed(std::string("cannot read ") + argv[2]);
    if (n == 0) break;
    if (auto st = package->append({buffer.data(), static_cast<std::size_t>(n)}); !st) return failed(st.error().message);
  }
  ::close(in);
  if (auto st = update::verify_package(key, signature, *package, version); !st) return failed(st.error().message);

  auto url = util::Url::parse("https://localhost/package.tar.gz");
  if (!url) return failed("bad URL");
  update::Update record{version, settings.current_version, std::nullopt, std::nullopt, *url, signature};
  if (auto st = updater->install(record, *package); !st) return failed(st.error().message);
  std::puts("installed");
  return 0;
}
