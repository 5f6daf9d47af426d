// The notification service against a private session bus (a dbus-daemon of
// this test's own) and a small notification server on it that records what
// it is asked. Skipped when dbus-daemon is not installed.
#include "gtk/notification_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtk/glib_ptr.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace nilo::gtk {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// --- the private bus ---

class PrivateBus : public ::testing::Environment {
 public:
  // Stays empty when no daemon could be started, and the fixture reads an empty address as the
  // signal to skip.
  static inline std::string address;
  static inline fs::path dir;
  // Held in an optional so that the folder is made only once dbus-daemon is known to exist, and
  // can be dropped at a chosen moment in TearDown.
  static inline std::optional<test::TempDir> folder;

  // Starts the daemon and learns its address through a pipe. Every early return leaves the address
  // empty, so a setup step that fails here turns into skipped tests.
  void SetUp() override {
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) return;
    dir = folder.emplace(fs::temp_directory_path(), "nilo-bus-").path();
    fs::create_directories(dir / "services");
    const fs::path config = dir / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>\n"
                          << "<listen>unix:dir=" << dir.string() << "</listen>\n"
                          << "<servicedir>" << (dir / "services").string() << "</servicedir>\n"
                          << "<auth>EXTERNAL</auth>\n"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // The pipe is made without close-on-exec, so the write end survives execlp and the daemon can
    // be told its number in --print-address.
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
      ::close(out[0]);
      std::string conf = "--config-file=" + config.string();
      std::string print = "--print-address=" + std::to_string(out[1]);
      ::execlp("dbus-daemon", "dbus-daemon", conf.c_str(), "--nofork", print.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // One read may bring only part of the line, so the pieces are joined until a newline shows up.
    // The parent has closed its own write end by now; otherwise a daemon that exits without
    // printing, or an execlp that fails, would leave this read waiting forever instead of
    // returning 0.
    char buf[512];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
      address.append(buf, static_cast<size_t>(n));
      if (address.find('\n') != std::string::npos) break;
    }
    ::close(out[0]);
    // The newline is cut off before the address is exported. GIO looks up the session bus through
    // this variable, so code in this process that asks for the session bus gets the private one.
    if (auto nl = address.find('\n'); nl != std::string::npos) address.resize(nl);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  void TearDown() override {
    // The guard matters beyond the skipped case: pid_ is also -1 after a failed fork, and kill
    // with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // Dropped only after waitpid, because the daemon listens on a socket inside this folder and
    // reads its configuration and service files from there.
    folder.reset();
  }

 private:
  pid_t pid_ = -1;
};

// Registered during static initialisation, before the tests run. The pointer is never used
// afterwards and never deleted here, since GoogleTest owns the environment it is given.
[[maybe_unused]] const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Runs the default main context until `done` or the tests' deadline.
template <class F>
bool spin_until(F done) {
  return test::wait_until(
      [&] {
        // The condition is tested before the context is run, so a condition that already holds
        // returns without dispatching anything further.
        if (done()) return true;
        // The iteration does not block. A blocking one could sleep past the deadline when no event
        // is due.
        g_main_context_iteration(nullptr, FALSE);
        return false;
      },
      test::kPatience, std::chrono::milliseconds(1));
}

// Opens a connection of its own each time instead of GIO's shared session connection, so a fake
// server can close its connection without cutting off the service. The message bus flag makes
// GDBus say Hello to the bus, which is what gives the connection its unique name. On failure the
// test is marked failed and the result is null.
GPtr<GDBusConnection> connect_to_bus() {
  GPtr<GError> err;
  GPtr<GDBusConnection> c(g_dbus_connection_new_for_address_sync(
      PrivateBus::address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, err.out()));
  if (err) ADD_FAILURE() << err->message;
  return c;
}

// --- a notification server that records its calls ---

constexpr const char* kInterfaceXml = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)XML";

// One Notify call as it arrived. The order of the fields is fixed by the braced list in on_call,
// which fills them by position.
struct Shown {
  std::string app_name;
  guint32 replaces;
  std::string icon, summary, body;
  // Counts the strings in the array. The protocol sends a key and a label for each action, so one
  // action would count as 2.
  size_t actions;
  std::string desktop_entry;  // the "desktop-entry" hint; empty when absent
  gint32 timeout;
};

// Calls are dispatched by the default main context, so this server answers only while a test is
// spinning that context. A blocking wait for a notification in a test would therefore hang until
// its timeout.
class FakeServer {
 public:
  explicit FakeServer(std::vector<std::string> capabilities) : capabilities_(std::move(capabilities)) {
    conn_ = connect_to_bus();
    GPtr<GError> err;
    GPtr<GDBusNodeInfo> node(g_dbus_node_info_new_for_xml(kInterfaceXml, err.out()));
    if (!node) {
      ADD_FAILURE() << err->message;
      return;
    }
    static const GDBusInterfaceVTable vtable = {&FakeServer::on_call, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(conn_.get(), "/org/freedesktop/Notifications",
                                                node->interfaces[0], &vtable, this, nullptr, err.out());
    // GoogleTest evaluates the streamed message only when the check fails, so a null error is not
    // dereferenced on success.
    EXPECT_FALSE(err) << err->message;
    // The name is requested last. A client that sees the name gain an owner can then count on the
    // object being registered already.
    GPtr<GVariant> r(g_dbus_connection_call_sync(
        conn_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out()));
    EXPECT_TRUE(r);
  }
  ~FakeServer() {
    // The registration carries a raw pointer to this server, so it has to go before the members
    // that on_call uses. Closing the connection then makes the bus release the name, which lets
    // the next test or the next server start without an owner.
    g_dbus_connection_unregister_object(conn_.get(), object_);
    g_dbus_connection_close_sync(conn_.get(), nullptr, nullptr);
    conn_.reset();
    // The bus notices the name is free at once; let its messages pass.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  }

  // What a server sends when a notification goes away (expired, dismissed).
  void emit_closed(guint32 id) {
    GPtr<GError> err;
    g_dbus_connection_emit_signal(conn_.get(), nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, 2u /* dismissed */), err.out());
    EXPECT_FALSE(err) << err->message;
    // Flushed so that the signal has left for the bus before the caller goes on. Tests rely on it
    // being ahead of the request they make next.
    g_dbus_connection_flush_sync(conn_.get(), nullptr, nullptr);
  }

  // The entry at index i was answered with id 1001 + i, which is how tests get from a record to
  // its id.
  std::vector<Shown> shown;
  // Ids that clients asked to have closed, in order of arrival. Those announced through
  // emit_closed are not added.
  std::vector<guint32> closed;

 private:
  // GDBus checks each call against the interface XML before it gets here, so the arguments have
  // the declared types, and the last branch can only be GetServerInformation.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<FakeServer*>(data);
    std::string m = method;
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      gint32 timeout;
      GVariantIter *actions, *hints;
      // The strings marked with & are borrowed from params and must be copied before the call is
      // answered. The two iterators are allocated and are freed below.
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                    &hints, &timeout);
      std::string entry;
      const gchar* key;
      GVariant* value;
      // The key is borrowed, but each round hands over a new reference to the value, hence the
      // unref at the end of the loop body. A hint of the right name but another type is passed
      // over.
      while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        if (g_strcmp0(key, "desktop-entry") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
          entry = g_variant_get_string(value, nullptr);
        }
        g_variant_unref(value);
      }
      self->shown.push_back({app, replaces, icon, summary, body, g_variant_iter_n_children(actions), entry,
                             timeout});
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      // The record is added first, so the size already includes it: the first notification gets
      // 1000 + 1 = 1001.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1000u + guint32(self->shown.size())));
    } else if (m == "CloseNotification") {
      guint32 id;
      g_variant_get(params, "(u)", &id);
      self->closed.push_back(id);
      // No NotificationClosed signal follows, so whatever the service forgets after a close
      // request comes from its own bookkeeping.
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "GetCapabilities") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (auto& c : self->capabilities_) g_variant_builder_add(&b, "s", c.c_str());
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
    } else {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "nilo", "1", "1.2"));
    }
  }

  std::vector<std::string> capabilities_;
  GPtr<GDBusConnection> conn_;
  guint object_ = 0;
};

// --- calling the service ---

class TestReply : public shell::Reply {
 public:
  // A JSON null still fills the optional, so a command that answers null can be told from one that
  // has not answered yet.
  void resolve(const json& v) override { value = v; }
  void reject(const std::string& m) override { error = m; }
  std::optional<json> value;
  std::optional<std::string> error;
};

class NotificationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (PrivateBus::address.empty()) GTEST_SKIP() << "dbus-daemon is not available";
  }

  // The service's answer: the value, or {"error": message}.
  json call(const std::string& command, const json& args = json::object()) {
    // Shared ownership keeps the reply alive for as long as the service holds it, even if the wait
    // below gives up first.
    auto reply = std::make_shared<TestReply>();
    service.invoke(app, command, args, reply);
    bool answered = spin_until([&] { return reply->value || reply->error; });
    EXPECT_TRUE(answered) << command << " got no answer";
    if (reply->error) return json{{"error", *reply->error}};
    return reply->value.value_or(json("no answer"));
  }

  shell::testing::FakeApp app;
  NotificationService service;
};

// The refused cases cover the ways a string can point at a location instead of naming a theme
// icon: absolute paths, URLs, climbing with dots, a Windows path. The empty string is refused too.
TEST(IsIconName, OnlyThemeNamesPass) {
  const std::pair<const char*, bool> cases[] = {
      {"dialog-information", true}, {"mail-unread", true},     {"", false},
      {"/etc/passwd", false},       {"file:///tmp/i.png", false}, {"https://e.test/i.png", false},
      {"../icons/x", false},        {"i.png/..", false},        {"C:\\x.png", false},
      {"..", false},
  };
  for (const auto& [icon, ok] : cases) EXPECT_EQ(is_icon_name(icon), ok) << icon;
}

TEST_F(NotificationServiceTest, NameAndPageScript) {
  EXPECT_EQ(service.name(), "notification");
  EXPECT_NE(service.page_script().find("plugin:notification|"), std::string::npos);
}

// No FakeServer is created here, so this holds only if earlier tests have released the name and
// left no service file behind.
TEST_F(NotificationServiceTest, WithoutAServerPermissionIsDeniedAndNotifyFails) {
  EXPECT_EQ(call("is_permission_granted"), false);
  EXPECT_EQ(call("request_permission"), "denied");
  EXPECT_EQ(call("permission_state"), "denied");
  EXPECT_EQ(call("check_permissions"), (json{{"display", "denied"}}));
  json r = call("notify", {{"title", "T"}, {"body", "B"}});
  ASSERT_TRUE(r.is_object() && r.contains("error")) << r.dump();
  EXPECT_FALSE(r["error"].get<std::string>().empty());
}

TEST_F(NotificationServiceTest, WithAServerPermissionIsGranted) {
  FakeServer server({"body"});
  EXPECT_EQ(call("is_permission_granted"), true);
  EXPECT_EQ(call("request_permission"), "granted");
  EXPECT_EQ(call("permission_state"), "granted");
  EXPECT_EQ(call("check_permissions"), (json{{"display", "granted"}}));
}

TEST_F(NotificationServiceTest, AServerTheBusCanStartCountsAsPresent) {
  const fs::path file = PrivateBus::dir / "services" / "org.freedesktop.Notifications.service";
  // The program would exit at once and own nothing. It is enough that the bus lists the name as
  // one it can start.
  std::ofstream(file) << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n";
  // The call is synchronous, so the bus has reread its service folder by the time this returns.
  auto reload = [] {
    GPtr<GDBusConnection> c = connect_to_bus();
    GPtr<GVariant> r(g_dbus_connection_call_sync(c.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "ReloadConfig", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  };
  reload();
  json granted = call("is_permission_granted");
  // Removed before the results are checked. If the file stayed, the name would remain startable
  // and the tests that need an absent server would see one.
  fs::remove(file);
  reload();
  EXPECT_EQ(granted, true);
  EXPECT_EQ(call("is_permission_granted"), false);
}

TEST_F(NotificationServiceTest, NotifyReachesTheServer) {
  FakeServer server({"body", "actions"});
  json id = call("notify", {{"title", "Hello"}, {"body", "World <b>bold</b> & more"},
                            {"icon", "dialog-information"}, {"tag", "t1"}, {"silent", true}});
  ASSERT_TRUE(id.is_number_unsigned()) << id.dump();
  // The caller gets the id the server chose, here the first one it gives out.
  EXPECT_EQ(id, 1001);
  ASSERT_EQ(server.shown.size(), 1u);
  const Shown& s = server.shown[0];
  EXPECT_EQ(s.app_name, "Nilo AI");
  EXPECT_EQ(s.replaces, 0u);
  EXPECT_EQ(s.icon, "dialog-information");
  EXPECT_EQ(s.summary, "Hello");
  EXPECT_EQ(s.body, "World <b>bold</b> & more") << "a server without body markup shows text as is";
  EXPECT_EQ(s.actions, 0u);
  EXPECT_EQ(s.desktop_entry, "vid.uzarov.arodude") << "servers find the application by its entry";
  // In the notification protocol -1 leaves the time on screen to the server.
  EXPECT_EQ(s.timeout, -1);

  // The wrapped form, a missing body and "show"; without an icon of its own
  // the notification shows the application's installed icon.
  EXPECT_EQ(call("show", {{"options", {{"title", "Wrapped"}}}}), 1002);
  ASSERT_EQ(server.shown.size(), 2u);
  EXPECT_EQ(server.shown[1].summary, "Wrapped");
  EXPECT_EQ(server.shown[1].body, "");
  EXPECT_EQ(server.shown[1].icon, "vid.uzarov.arodude");
}

TEST_F(NotificationServiceTest, PageTextNeverBecomesMarkupOrAFileName) {
  FakeServer server({"body", "body-markup", "body-images"});
  ASSERT_TRUE(call("notify", {{"title", "<b>T</b>"}, {"body", "a < b & <img src=\"file:///etc/passwd\"/>"},
                              {"icon", "file:///etc/passwd"}})
                  .is_number());
  ASSERT_TRUE(call("notify", {{"title", "T"}, {"icon", "https://example.com/i.png"}}).is_number());
  ASSERT_EQ(server.shown.size(), 2u);
  // Escaping is a single pass over the text: the ampersand that begins a new entity is not escaped
  // a second time.
  EXPECT_EQ(server.shown[0].body, "a &lt; b &amp; &lt;img src=&quot;file:///etc/passwd&quot;/&gt;");
  EXPECT_EQ(server.shown[0].summary, "<b>T</b>") << "summaries are never markup";
  // A path or URL is never handed on: the application's own icon shows instead.
  EXPECT_EQ(server.shown[0].icon, "vid.uzarov.arodude");
  EXPECT_EQ(server.shown[1].icon, "vid.uzarov.arodude");
}

TEST_F(NotificationServiceTest, BatchShowsEachAndAnswersTheIds) {
  FakeServer server({"body"});
  const json first = call("batch", json::array({{{"title", "one"}}, {{"title", "two"}}}));
  ASSERT_EQ(server.shown.size(), 2u);
  // The calls go out concurrently; each answer must be the id of its own
  // notification (the fake server numbers them 1001, 1002, ... as they arrive).
  auto id_of = [&server](const std::string& summary) {
    // Looks up the id by arrival. If "two" arrives first it has 1001 and "one" has 1002, and the
    // batch must then answer 1002, 1001, in the order of the request.
    for (size_t i = 0; i < server.shown.size(); ++i) {
      if (server.shown[i].summary == summary) return json(1001 + i);
    }
    return json();
  };
  EXPECT_EQ(first, json({id_of("one"), id_of("two")}));
  // The list may also come wrapped in an object. An empty list is answered with an empty list,
  // while an object without the list is an error.
  EXPECT_EQ(call("batch", {{"notifications", json::array({{{"title", "three"}}})}}), json({1003}));
  ASSERT_EQ(server.shown.size(), 3u);
  EXPECT_EQ(server.shown[2].summary, "three");
  EXPECT_EQ(call("batch", json::array()), json::array());
  EXPECT_EQ(call("batch", {{"title", "not a list"}}), (json{{"error", "batch needs a list of notifications"}}));
}

TEST_F(NotificationServiceTest, CancelClosesOnlyThisRunsNotifications) {
  FakeServer server({"body"});
  ASSERT_EQ(call("notify", {{"title", "a"}}), 1001);
  ASSERT_EQ(call("notify", {{"title", "b"}}), 1002);
  ASSERT_EQ(call("notify", {{"title", "c"}}), 1003);
  // 424242 was never shown by this service, so it is dropped without a call to the server and
  // without an error.
  EXPECT_EQ(call("cancel", json::array({1001, 424242})), nullptr);
  EXPECT_EQ(call("cancel", {{"notifications", json::array({{{"id", 1002}}})}}), nullptr);
  // Waits for the server's own record, since the answer to the page does not show that the close
  // request has arrived.
  ASSERT_TRUE(spin_until([&] { return server.closed.size() >= 2; }));
  std::vector<guint32> closed = server.closed;  // the two closes may arrive in either order
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<guint32>{1001, 1002}));
  EXPECT_EQ(call("remove_active"), nullptr);  // no list: everything still open
  ASSERT_TRUE(spin_until([&] { return server.closed.size() >= 3; }));
  EXPECT_EQ(server.closed.back(), 1003u);
  EXPECT_EQ(call("cancel", json::array({1001})), nullptr);  // already closed: not asked again
  // Gives an unwanted close request time to arrive. Without this the count below could pass merely
  // because it was read too early.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(server.closed.size(), 3u);
}

TEST_F(NotificationServiceTest, MarkupIsAskedAgainWhenAnotherServerTakesTheName) {
  const std::string body = "1 < 2 & <i>x</i>";
  const std::string escaped = "1 &lt; 2 &amp; &lt;i&gt;x&lt;/i&gt;";
  struct Case {
    std::vector<std::string> first, second;
    std::string first_body, second_body;
  };
  // Both directions are needed: a kept answer would show entities to the reader in one and let
  // page text through as markup in the other.
  const Case cases[] = {
      {{"body"}, {"body", "body-markup"}, body, escaped},
      {{"body", "body-markup"}, {"body"}, escaped, body},
  };
  for (const Case& c : cases) {
    // A new service for each case, so no capabilities learned in the previous case carry over.
    NotificationService fresh;
    auto notify = [&] {
      auto reply = std::make_shared<TestReply>();
      fresh.invoke(app, "notify", {{"title", "T"}, {"body", body}}, reply);
      EXPECT_TRUE(spin_until([&] { return reply->value || reply->error; }));
      EXPECT_TRUE(reply->value) << reply->error.value_or("");
    };
    auto settle = [&] {  // an answer through the service's own connection, queued after the owner change
      auto reply = std::make_shared<TestReply>();
      fresh.invoke(app, "is_permission_granted", json::object(), reply);
      EXPECT_TRUE(spin_until([&] { return reply->value || reply->error; }));
    };
    {
      // The inner scope ends this server, and with it its hold on the name, before the second one
      // asks for it.
      FakeServer first(c.first);
      notify();
      notify();  // the answer kept: the same server
      ASSERT_EQ(first.shown.size(), 2u);
      EXPECT_EQ(first.shown[0].body, c.first_body);
      EXPECT_EQ(first.shown[1].body, c.first_body);
    }
    FakeServer second(c.second);
    settle();
    notify();
    ASSERT_EQ(second.shown.size(), 1u) << c.second.size();
    EXPECT_EQ(second.shown[0].body, c.second_body) << "second server's capabilities: " << c.second.size();
  }
}

TEST_F(NotificationServiceTest, ClosedNotificationsAreForgotten) {
  FakeServer server({"body"});
  ASSERT_EQ(call("notify", {{"title", "a"}}), 1001);
  ASSERT_EQ(call("notify", {{"title", "b"}}), 1002);
  server.emit_closed(1001);
  EXPECT_EQ(call("is_permission_granted"), true);  // the signal is handled before this answer
  EXPECT_EQ(call("remove_active"), nullptr);
  ASSERT_TRUE(spin_until([&] { return !server.closed.empty(); }));
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(server.closed, (std::vector<guint32>{1002})) << "1001 was already closed by the server";
}

TEST_F(NotificationServiceTest, TheListOfOpenNotificationsIsBounded) {
  FakeServer server({"body"});
  // The ids run from 1001 to 1000 + shown. With five more than the limit, 1001 to 1005 drop out
  // and 1006 is the lowest that is still closed.
  const size_t shown = kMaxTrackedNotifications + 5;
  for (size_t i = 0; i < shown; ++i) ASSERT_TRUE(call("notify", {{"title", "n"}}).is_number());
  EXPECT_EQ(call("remove_active"), nullptr);
  ASSERT_TRUE(spin_until([&] { return server.closed.size() >= kMaxTrackedNotifications; }));
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(server.closed.size(), kMaxTrackedNotifications);
  std::vector<guint32> closed = server.closed;
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed.front(), 1001u + 5) << "the oldest are the ones forgotten";
  EXPECT_EQ(closed.back(), 1000u + shown);
}

TEST_F(NotificationServiceTest, TheOtherCommandsAnswerPlainly) {
  // Each command is called with an empty object, so those expected to answer null must do so
  // without needing any argument.
  const std::pair<const char*, json> cases[] = {
      {"get_active", json::array()},        {"get_pending", json::array()},
      {"list_channels", json::array()},     {"create_channel", nullptr},
      {"delete_channel", nullptr},          {"register_action_types", nullptr},
      {"register_listener", nullptr},       {"remove_listener", nullptr},
      {"no_such_command", json{{"error", "command no_such_command not found"}}},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(call(command), expected) << command;
}

}  // namespace
}  // namespace nilo::gtk
