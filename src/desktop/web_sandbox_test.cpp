/*
 * Checks the sandbox decision on SandboxHost values made up in memory, then the reading of those
 * values from a folder laid out like a root file system. The decision table starts each case from
 * user_machine(), a host on which the answer is yes, and changes only the facts under test, so a
 * refusal can come from those alone. The real user is not read from the folder, so host.root
 * depends on who runs the tests and is not asserted.
 */
#include "desktop/web_sandbox.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace nilo::desktop {
namespace {

// A desktop user's machine on which the sandbox starts: both programs
// installed, user namespaces allowed, no AppArmor restriction.
SandboxHost user_machine() {
  // Fields not set here keep their defaults: not root, bwrap not setuid, and no AppArmor values,
  // which the decision takes as no restriction.
  SandboxHost h;
  h.bubblewrap = true;
  h.dbus_proxy = true;
  h.max_user_namespaces = "63203";
  h.unprivileged_userns_clone = "1";
  return h;
}

// The combined cases pin the order of the checks. A missing bwrap is reported even for root, since
// privileges do not help without the program, while root passes the namespace limits and the
// AppArmor restriction that stop an ordinary user.
TEST(WebSandbox, OnWhereBubblewrapCanStartOffWithTheReasonElsewhere) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing.
    void (*change)(SandboxHost&);
    bool enabled;
    std::string_view reason;
  } cases[] = {
      {"a user on a stock machine", [](SandboxHost&) {}, true, {}},
      {"kernel without the knobs", [](SandboxHost& h) { h.max_user_namespaces.reset(); h.unprivileged_userns_clone.reset(); }, true, {}},
      {"no bubblewrap", [](SandboxHost& h) { h.bubblewrap = false; }, false, kNoBubblewrap},
      {"no bubblewrap, root", [](SandboxHost& h) { h.bubblewrap = false; h.root = true; }, false, kNoBubblewrap},
      {"no xdg-dbus-proxy", [](SandboxHost& h) { h.dbus_proxy = false; }, false, kNoDbusProxy},
      {"no user namespaces at all", [](SandboxHost& h) { h.max_user_namespaces = "0"; }, false, kNoUserNamespaces},
      {"none for unprivileged users", [](SandboxHost& h) { h.unprivileged_userns_clone = "0"; }, false,
       kNoUnprivilegedUserNamespaces},
      {"root needs no user namespace",
       [](SandboxHost& h) { h.root = true; h.max_user_namespaces = "0"; h.unprivileged_userns_clone = "0"; }, true, {}},
      {"setuid bubblewrap needs none either", [](SandboxHost& h) { h.bubblewrap_setuid = true; h.unprivileged_userns_clone = "0"; },
       true, {}},
      {"AppArmor restricts, no profile",
       [](SandboxHost& h) { h.apparmor_restrict_userns = "1"; h.apparmor_label = "unconfined"; }, false,
       kAppArmorRefusesUserNamespaces},
      {"AppArmor restricts, label unreadable", [](SandboxHost& h) { h.apparmor_restrict_userns = "1"; }, false,
       kAppArmorRefusesUserNamespaces},
      {"AppArmor restricts, our profile",
       [](SandboxHost& h) { h.apparmor_restrict_userns = "1"; h.apparmor_label = "nilo-ai (unconfined)"; }, true, {}},
      {"AppArmor restricts, root",
       [](SandboxHost& h) { h.apparmor_restrict_userns = "1"; h.apparmor_label = "unconfined"; h.root = true; }, true, {}},
      {"AppArmor does not restrict",
       [](SandboxHost& h) { h.apparmor_restrict_userns = "0"; h.apparmor_label = "unconfined"; }, true, {}},
  };
  for (const auto& c : cases) {
    // A fresh host per case, so that one case's change does not carry into the next.
    SandboxHost host = user_machine();
    c.change(host);
    const SandboxChoice choice = decide_web_sandbox(host);
    EXPECT_EQ(choice.enabled, c.enabled) << c.name;
    EXPECT_EQ(choice.reason, c.reason) << c.name;
  }
}

TEST(WebSandbox, OffLineNamesTheReasonOnOneLine) {
  SandboxHost host = user_machine();
  host.bubblewrap = false;
  EXPECT_EQ(sandbox_off_line(decide_web_sandbox(host)),
            "[shell] web content runs without a sandbox: bubblewrap (/usr/bin/bwrap) is not installed");
}

// The folder is altered between reads, so the order of the steps matters: first both label files,
// then only the general one, then that one unreadable.
TEST(WebSandbox, ReadsTheMachineFromItsFiles) {
  test::TempDir root;
  const auto& r = root.path();
  test::write_file(r / "usr/bin/bwrap", "#!/bin/sh\n");
  ::chmod((r / "usr/bin/bwrap").c_str(), 0755);
  // With no execute bit at all, access() with X_OK fails even for root, so this proxy counts as
  // not installed although the file exists.
  test::write_file(r / "usr/bin/xdg-dbus-proxy", "not executable\n");
  ::chmod((r / "usr/bin/xdg-dbus-proxy").c_str(), 0644);
  // The line feed must be stripped on reading, or the value would not compare equal to "0" in the
  // decision.
  test::write_file(r / "proc/sys/user/max_user_namespaces", "0\n");
  test::write_file(r / "proc/sys/kernel/apparmor_restrict_unprivileged_userns", "1\n");
  test::write_file(r / "proc/self/attr/current", "system_u:system_r:unconfined_t:s0\n");
  test::write_file(r / "proc/self/attr/apparmor/current", "nilo-ai (unconfined)\n");

  SandboxHost host = read_sandbox_host(r);
  EXPECT_TRUE(host.bubblewrap);
  // Mode 0755 lacks the set-user-ID bit, so this holds whoever owns the file.
  EXPECT_FALSE(host.bubblewrap_setuid);
  EXPECT_FALSE(host.dbus_proxy);
  EXPECT_EQ(host.max_user_namespaces, "0");
  // This file was not written above. An absent knob reads as nullopt, which refuses nothing,
  // unlike "0".
  EXPECT_EQ(host.unprivileged_userns_clone, std::nullopt);
  EXPECT_EQ(host.apparmor_restrict_userns, "1");
  // With stacked modules, attr/current is another module's label.
  EXPECT_EQ(host.apparmor_label, "nilo-ai (unconfined)");

  // With AppArmor's own file gone, the read falls back to attr/current.
  std::filesystem::remove_all(r / "proc/self/attr/apparmor");
  test::write_file(r / "proc/self/attr/current", "unconfined\n");
  EXPECT_EQ(read_sandbox_host(r).apparmor_label, "unconfined");

  // A file that opens but cannot be read (as /proc/self/attr/current where
  // no security module answers: EINVAL) is nothing, not the end of start-up.
  std::filesystem::remove(r / "proc/self/attr/current");
  // A directory can be opened read-only, but read() on it fails with EISDIR, which brings about
  // the opened but unreadable case without a special kernel.
  std::filesystem::create_directories(r / "proc/self/attr/current");
  EXPECT_EQ(read_sandbox_host(r).apparmor_label, std::nullopt);

  std::filesystem::remove(r / "usr/bin/bwrap");
  EXPECT_FALSE(read_sandbox_host(r).bubblewrap);
}

}  // namespace
}  // namespace nilo::desktop
