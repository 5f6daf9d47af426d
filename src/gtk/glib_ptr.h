// One way to own a GLib-family reference in this folder: GPtr<T> holds one
// reference (or one allocation) and gives it back when it goes, whether it is
// a local, a member or a lambda's capture.
//
//   GPtr<T> p(owned)        takes over a reference the caller owns ("transfer
//                           full"); a floating one (a GVariant just built, an
//                           initially-unowned object) is sunk instead
//   GPtr<T>::share(p)       a reference of its own to what the caller only
//                           borrows ("transfer none")
//   p.out()                 for a function that returns through a T** (a
//                           GError**, say): whatever p held is released first
//   copies                  another reference, for the types that count them;
//                           strings, string arrays, lists and errors only move
//
// Widgets a container owns are the container's: they are never held here.
// Threads: a GPtr is a plain value; what its referent allows is what it allows.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace nilo::gtk {

// How GPtr takes, shares and releases a T: GObject's reference counting,
// unless a specialisation below says otherwise.
template <typename T>
struct GlibOwnership {
  static T* adopt(T* p) { return static_cast<T*>(g_object_take_ref(p)); }
  static T* share(T* p) { return static_cast<T*>(g_object_ref(p)); }
  static void release(T* p) { g_object_unref(p); }
};

template <>
struct GlibOwnership<GVariant> {
  static GVariant* adopt(GVariant* p) { return g_variant_take_ref(p); }
  static GVariant* share(GVariant* p) { return g_variant_ref(p); }
  static void release(GVariant* p) { g_variant_unref(p); }
};

template <>
struct GlibOwnership<GBytes> {
  static GBytes* adopt(GBytes* p) { return p; }
  static GBytes* share(GBytes* p) { return g_bytes_ref(p); }
  static void release(GBytes* p) { g_bytes_unref(p); }
};

template <>
struct GlibOwnership<GUri> {
  static GUri* adopt(GUri* p) { return p; }
  static GUri* share(GUri* p) { return g_uri_ref(p); }
  static void release(GUri* p) { g_uri_unref(p); }
};

template <>
struct GlibOwnership<GSource> {
  static GSource* adopt(GSource* p) { return p; }
  static GSource* share(GSource* p) { return g_source_ref(p); }
  static void release(GSource* p) { g_source_unref(p); }
};

template <>
struct GlibOwnership<WebKitScriptMessageReply> {
  static WebKitScriptMessageReply* adopt(WebKitScriptMessageReply* p) { return p; }
  static WebKitScriptMessageReply* share(WebKitScriptMessageReply* p) { return webkit_script_message_reply_ref(p); }
  static void release(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};

template <>
struct GlibOwnership<WebKitUserScript> {
  static WebKitUserScript* adopt(WebKitUserScript* p) { return p; }
  static WebKitUserScript* share(WebKitUserScript* p) { return webkit_user_script_ref(p); }
  static void release(WebKitUserScript* p) { webkit_user_script_unref(p); }
};

// Allocations without a count: one owner, moved, never copied.
template <>
struct GlibOwnership<gchar> {
  static gchar* adopt(gchar* p) { return p; }
  static void release(gchar* p) { g_free(p); }
};

// The array of a string array whose strings someone else owns
// (g_variant_get_strv): only the array is freed.
template <>
struct GlibOwnership<const gchar*> {
  static const gchar** adopt(const gchar** p) { return p; }
  static void release(const gchar** p) { g_free(p); }
};

// A list whose elements someone else owns (gtk_container_get_children).
template <>
struct GlibOwnership<GList> {
  static GList* adopt(GList* p) { return p; }
  static void release(GList* p) { g_list_free(p); }
};

template <>
struct GlibOwnership<GDBusNodeInfo> {
  static GDBusNodeInfo* adopt(GDBusNodeInfo* p) { return p; }
  static GDBusNodeInfo* share(GDBusNodeInfo* p) { return g_dbus_node_info_ref(p); }
  static void release(GDBusNodeInfo* p) { g_dbus_node_info_unref(p); }
};

template <>
struct GlibOwnership<GSettingsSchema> {
  static GSettingsSchema* adopt(GSettingsSchema* p) { return p; }
  static GSettingsSchema* share(GSettingsSchema* p) { return g_settings_schema_ref(p); }
  static void release(GSettingsSchema* p) { g_settings_schema_unref(p); }
};

template <>
struct GlibOwnership<GError> {
  static GError* adopt(GError* p) { return p; }
  static void release(GError* p) { g_error_free(p); }
};

template <typename T>
class GPtr {
  using Ownership = GlibOwnership<T>;
  static constexpr bool kShared = requires(T* p) { Ownership::share(p); };

 public:
  GPtr() = default;
  explicit GPtr(T* owned) : p_(owned ? Ownership::adopt(owned) : nullptr) {}
  static GPtr share(T* borrowed) {
    GPtr out;
    out.p_ = borrowed ? Ownership::share(borrowed) : nullptr;
    return out;
  }

  GPtr(const GPtr& other)
    requires kShared
      : p_(other.p_ ? Ownership::share(other.p_) : nullptr) {}
  GPtr& operator=(const GPtr& other)
    requires kShared
  {
    GPtr copy(other);
    std::swap(p_, copy.p_);
    return *this;
  }
  GPtr(GPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GPtr& operator=(GPtr&& other) noexcept {
    GPtr moved(std::move(other));
    std::swap(p_, moved.p_);
    return *this;
  }
  ~GPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference to the caller.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* old = std::exchange(p_, nullptr)) Ownership::release(old);
  }
  T** out() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace nilo::gtk
