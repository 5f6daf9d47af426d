/*
 * Keeps GTK's dark-variant setting in step with the desktop's colour scheme. start() remembers the
 * toolkit's own choice, subscribes to the settings portal and reads it once; if that read gives no
 * usable number, it follows GNOME's setting instead. Both sources end in apply(), which combines
 * the scheme with the remembered choice. The portal has precedence: its first usable signal
 * disconnects the GNOME handler, even when the initial read had failed.
 */
#include "gtk/appearance_service.h"

#include <cstdint>
#include <optional>
#include <string>

namespace nilo::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kDarkVariant = "gtk-application-prefer-dark-theme";

const std::string kNamespace(desktop::kAppearanceNamespace);
const std::string kKey(desktop::kColorSchemeKey);
const std::string kGnomeSchema(desktop::kGnomeInterfaceSchema);
const std::string kGnomeKey(desktop::kGnomeColorSchemeKey);

// The portal's number inside however many variants carry it: ReadOne gives
// one, the older Read (and some portals' signals) one more.
std::optional<std::uint32_t> portal_number(GVariant* value) {
  GPtr<GVariant> v = GPtr<GVariant>::share(value);
  while (v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)) v = GPtr<GVariant>(g_variant_get_variant(v.get()));
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(v.get());
}

GPtr<GVariant> call_settings(GDBusConnection* bus, const char* method, GPtr<GError>& error) {
  // The expected reply type "(v)" makes GDBus turn a reply of another shape into an error, so a
  // non-null result holds exactly one variant.
  return GPtr<GVariant>(g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, kPortalSettings, method, g_variant_new("(ss)", kNamespace.c_str(), kKey.c_str()),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalReadTimeoutMs, nullptr, error.out()));
}

}  // namespace

GtkAppearance::~GtkAppearance() {
  // Both callbacks carry a raw `this`, so they must be gone before the object is. An id of zero
  // means never connected or already disconnected.
  if (subscription_ && bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  if (gnome_handler_ && gnome_) g_signal_handler_disconnect(gnome_.get(), gnome_handler_);
}

void GtkAppearance::start() {
  settings_ = gtk_settings_get_default();
  if (!settings_) return;
  gboolean dark = FALSE;
  g_object_get(settings_, kDarkVariant, &dark, nullptr);
  // Must be read before the first apply(), which writes the same property; later it would return
  // this class's own value instead of the toolkit's.
  toolkit_default_ = dark;

  // Errors are not collected: without a session bus the pointer is null and GNOME's settings are
  // tried directly.
  bus_ = GPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus_) {
    // Subscribed before the first read, so a change in between is not lost;
    // by the portal's well-known name, so a portal started later is heard too.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kNamespace.c_str(),
        G_DBUS_SIGNAL_FLAGS_NONE, &GtkAppearance::on_portal_signal, this, nullptr);
    if (read_portal()) return;
  }
  follow_gnome();
}

bool GtkAppearance::read_portal() {
  GPtr<GError> error;
  GPtr<GVariant> reply = call_settings(bus_.get(), "ReadOne", error);
  if (!reply && error && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    // A portal older than ReadOne.
    reply = call_settings(bus_.get(), "Read", error);
  }
  if (!reply) return false;
  GPtr<GVariant> value(g_variant_get_child_value(reply.get(), 0));
  auto number = portal_number(value.get());
  // A false result sends start() on to GNOME, but the signal subscription stays, so the portal can
  // still take over later.
  if (!number) return false;
  apply(desktop::color_scheme_from_portal(*number));
  return true;
}

void GtkAppearance::follow_gnome() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  GPtr<GSettingsSchema> schema(g_settings_schema_source_lookup(source, kGnomeSchema.c_str(), TRUE));
  // g_settings_new aborts the process when the schema is not installed, and reading an unknown key
  // is fatal too, so both are checked first.
  if (!schema || !g_settings_schema_has_key(schema.get(), kGnomeKey.c_str())) return;
  gnome_ = GPtr<GSettings>(g_settings_new(kGnomeSchema.c_str()));
  gnome_handler_ = g_signal_connect(gnome_.get(), ("changed::" + kGnomeKey).c_str(),
                                    G_CALLBACK(&GtkAppearance::on_gnome_changed), this);
  // Applies the current value at once. The read has to follow the connect: GSettings promises
  // change signals just for keys read while a handler is connected.
  on_gnome_changed(gnome_.get(), kGnomeKey.c_str(), this);
}

void GtkAppearance::on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant* params, gpointer self) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  // `ns` and `key` point into `params` and must not be freed; `raw` is a new reference, which
  // `value` takes over.
  g_variant_get(params, "(&s&sv)", &ns, &key, &raw);
  GPtr<GVariant> value(raw);
  // The subscription filters on the namespace alone, so other keys of that namespace arrive here
  // as well.
  if (kNamespace != ns || kKey != key) return;
  auto number = portal_number(value.get());
  if (!number) return;
  auto* appearance = static_cast<GtkAppearance*>(self);
  // The portal speaks for the desktop from now on.
  if (appearance->gnome_handler_) {
    g_signal_handler_disconnect(appearance->gnome_.get(), appearance->gnome_handler_);
    // Zeroing the id keeps the next signal and the destructor from disconnecting the handler a
    // second time.
    appearance->gnome_handler_ = 0;
  }
  appearance->apply(desktop::color_scheme_from_portal(*number));
}

void GtkAppearance::on_gnome_changed(GSettings* settings, const gchar*, gpointer self) {
  GPtr<gchar> name(g_settings_get_string(settings, kGnomeKey.c_str()));
  static_cast<GtkAppearance*>(self)->apply(desktop::color_scheme_from_gnome(name ? name.get() : ""));
}

void GtkAppearance::apply(desktop::ColorScheme scheme) {
  const gboolean want = desktop::prefers_dark_variant(scheme, toolkit_default_) ? TRUE : FALSE;
  gboolean now = FALSE;
  g_object_get(settings_, kDarkVariant, &now, nullptr);
  // Writes only on a real change, so a repeated signal with the same preference leaves the setting
  // untouched.
  if (now != want) g_object_set(settings_, kDarkVariant, want, nullptr);
}

}  // namespace nilo::gtk
