/*
 * Assembles the application's configuration from constants, the asset table and an icon drawn in
 * code. `build_config` does the work; `build_config_on_large_stack` runs it on a thread with an 8
 * MiB stack and waits for it, so callers see an ordinary blocking call. A Job on the caller's
 * stack takes the input across and brings the configuration or an error text back. It needs no
 * lock, because the caller reads it only after the join.
 */
#include "kc/shell/config.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace kc::shell {

// The size is part of the type, so change it together with the list: an extra entry does not
// compile, while a missing one leaves an empty name that `build_config` would copy into the
// allowed set. The file-system group can create directories but holds no command that writes or
// removes files.
const std::array<std::string_view, 105> kAllowedCommands{
    // application (8)
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|version",
    "plugin:app|shell_version",
    // native dialogs (3)
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    // events (4)
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // file system (7)
    "plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file", "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines", "plugin:fs|read_text_file_lines_next",
    // images (5)
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
    // menus (22)
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // paths (8)
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // process control (2)
    "plugin:process|exit", "plugin:process|restart",
    // resources (1)
    "plugin:resources|close",
    // link opening (1)
    "plugin:shell|open",
    // tray (12)
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // web view (4)
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window (28)
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
    "plugin:window|scene_identifier", "plugin:window|theme", "plugin:window|title",
};

namespace {
// A dark square with a lighter frame and a bar: enough for the task bar to tell the window apart.
std::vector<std::uint8_t> make_window_icon() {
    // Four bytes per pixel, row by row, 4096 in all. The pixel at x = 1, y = 2 starts at byte (2 *
    // 32 + 1) * 4 = 260.
    std::vector<std::uint8_t> px(32 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint8_t* p = &px[(y * 32 + x) * 4];
            // The frame is two pixels wide on each side. The bar is 16 by 4 pixels and centred: 8
            // columns are free on its left and right, 14 rows above and below.
            bool frame = x < 2 || y < 2 || x > 29 || y > 29;
            bool mark = y >= 14 && y <= 17 && x >= 8 && x <= 23;
            p[0] = frame || mark ? 0x6f : 0x16;
            p[1] = frame || mark ? 0x8d : 0x18;
            p[2] = frame || mark ? 0xb3 : 0x1b;
            p[3] = 0xff;
        }
    return px;
}
} // namespace

Config build_config(const AssetTable& assets) {
    Config c;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = kIdentifier;
    c.package_name = kPackageName;
    // Joins the directives with the same separator as `build_csp`, but without the nonces and
    // script hashes, which `serve` adds for each HTML page.
    for (auto d : kCspDirectives) {
        if (!c.csp.empty()) c.csp += "; ";
        c.csp += d;
    }
    for (auto id : kAllowedCommands) c.allowed.emplace(id);
    for (const char* dir : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) c.fs_scope_allow.emplace_back(dir);
    for (const char* dir : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) {
        c.fs_scope_allow.emplace_back(dir);
        c.fs_scope_allow.emplace_back(std::string(dir) + "/**");
    }
    c.assets = assets;
    c.window_icon = make_window_icon();
    return c;
}

namespace {
// `assets` is borrowed from the caller, and an empty `error` means that `config` is filled.
struct Job {
    const AssetTable* assets;
    Config config;
    std::string error;
};

// Has the signature pthread_create needs. Exceptions are turned into text here because one that
// left the thread's start function would end the whole process.
void* build_job(void* p) {
    auto* job = static_cast<Job*>(p);
    try {
        job->config = build_config(*job->assets);
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown failure";
    }
    return nullptr;
}
} // namespace

std::expected<Config, std::string> build_config_on_large_stack(const AssetTable& assets) {
    Job job{&assets, {}, {}};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::unexpected("cannot prepare the configuration thread");
    // 8,388,608 bytes. The size has to be set before the thread is created, and std::thread offers
    // no way to choose it.
    int rc = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    // Skipped when the size was refused, so both failures reach the one check below, after the
    // attributes are destroyed. A thread already started is not affected by their destruction.
    if (rc == 0) rc = pthread_create(&thread, &attr, build_job, &job);
    pthread_attr_destroy(&attr);
    // The pthread calls return their error code instead of setting errno, so `rc` is what gets
    // described.
    if (rc != 0) return std::unexpected(std::string("cannot start the configuration thread: ") + std::strerror(rc));
    // The thread writes into `job`, which lives in this stack frame, so the function must not
    // return or read it before the thread has ended.
    pthread_join(thread, nullptr);
    if (!job.error.empty()) return std::unexpected(job.error);
    // A member of a local is not moved implicitly on return; without std::move the whole
    // configuration would be copied.
    return std::move(job.config);
}

} // namespace kc::shell
