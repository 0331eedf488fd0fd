/*
 * Copies the desktop's light or dark preference into GTK's dark-theme setting and follows its
 * changes. The settings portal on the session bus is tried first, then the GSettings interface
 * schema; the first that works is the only one watched. Both turn what they read into an optional
 * bool and hand it to apply, the one place that writes the GTK setting.
 */
#include "appearance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "kc/shell/appearance.hpp"

namespace kc::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

void apply(std::optional<bool> preference) {
    gboolean dark = resolve_dark(preference) ? TRUE : FALSE;
    GtkSettings* settings = gtk_settings_get_default();
    // GTK has no default settings object when there is no default screen.
    if (!settings) return;
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    // Setting a property notifies its listeners even when the value is the same, so an unchanged
    // preference is not written.
    if (now != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// The portal wraps the value in one or two variants depending on the call.
std::optional<bool> portal_value(GVariant* value) {
    // The extra reference lets the loop release v on each turn while the caller keeps its own.
    GVariant* v = g_variant_ref(value);
    // A Read reply of (<<uint32 1>>) arrives here as <uint32 1> and takes one turn; a signal's
    // plain uint32 1 takes none.
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<bool> out;
    // A value of another type leaves the result empty.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = dark_from_portal(g_variant_get_uint32(v));
    g_variant_unref(v);
    return out;
}

// The portal answers on desktops that run one; it is asked once, with a short wait, and then only listened to.
bool follow_portal() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // Blocks the caller for at most 1000 ms. A reply that is not "(v)" comes back as an error, so
    // the unpacking below can rely on its shape.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kPortalSettings, "Read", g_variant_new("(ss)", kAppearance, "color-scheme"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        g_object_unref(bus);
        return false;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    apply(portal_value(value));
    g_variant_unref(value);
    g_variant_unref(reply);

    // The subscription lives as long as the process, like the connection it is made on.
    g_dbus_connection_signal_subscribe(
        bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer) {
            const gchar* ns = nullptr;
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            // "&s" borrows both strings from params; only value is a new reference to release.
            g_variant_get(params, "(&s&sv)", &ns, &key, &value);
            // The subscription does not filter on arguments, so changes to other settings arrive
            // here too.
            if (g_strcmp0(ns, kAppearance) == 0 && g_strcmp0(key, "color-scheme") == 0) apply(portal_value(value));
            g_variant_unref(value);
        },
        nullptr, nullptr);
    return true;
}

// Where no portal answers, the desktop interface settings (dconf on a desktop, any GSettings backend elsewhere).
bool follow_interface_settings() {
    // GSettings aborts the process on a missing schema or key, so both are looked up before use.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
    if (!schema) return false;
    bool has_key = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    if (!has_key) return false;

    static GSettings* settings = g_settings_new(kInterfaceSchema);  // kept for the process's life
    auto read = [] {
        gchar* nick = g_settings_get_string(settings, "color-scheme");
        apply(dark_from_color_scheme(nick ? nick : ""));
        g_free(nick);
    };
    read();
    g_signal_connect(settings, "changed::color-scheme",
                     G_CALLBACK(+[](GSettings* s, const gchar*, gpointer) {
                         gchar* nick = g_settings_get_string(s, "color-scheme");
                         apply(dark_from_color_scheme(nick ? nick : ""));
                         g_free(nick);
                     }),
                     nullptr);
    return true;
}

}  // namespace

void follow_desktop_appearance() {
    if (follow_portal()) return;
    if (follow_interface_settings()) return;
    // With no source, resolve_dark still decides from an empty preference, once.
    apply(std::nullopt);
}

}  // namespace kc::shell
