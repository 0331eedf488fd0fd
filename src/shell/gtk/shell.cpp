#include "kc/shell/shell.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "appearance.hpp"
#include "kc/shell/downloads.hpp"
#include "kc/shell/drops.hpp"
#include "kc/shell/events.hpp"
#include "kc/shell/grant.hpp"
#include "kc/shell/links.hpp"
#include "kc/shell/page_bridge.hpp"
#include "kc/shell/plugins.hpp"
#include "kc/ssh/pty_sessions.hpp"

namespace kc::shell {

namespace {

// Automation sessions must name this as their browserName.
constexpr const char* kAutomationName = "kestrune-console";

// The thread that runs the window; set before anything else starts.
GThread* g_main_thread = nullptr;

bool is_main_thread() { return g_thread_self() == g_main_thread; }

// Runs fn on the main thread: at once when called there, else from the main loop. Never on another thread:
// once the loop has ended nobody owns its context, and GLib would run fn right away on the calling thread.
void on_main(std::function<void()> fn) {
    if (is_main_thread()) {
        fn();
        return;
    }
    auto* box = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// The JavaScript context reply values are made in. WebKit hands each message over in a context of its own
// that it drops after a while; a reply that kept that context until a late answer was the last to let go
// and tore the engine down under WebKit (a crash). This one is made once, on the main thread, and kept for
// the life of the process, so no reply ever ends a context. Made at the first reply (on the main thread), after
// WebKit has set its engine up: made before the window, it keeps an automation session from starting.
JSCContext* reply_context() {
    static JSCContext* context = jsc_context_new();
    return context;
}

// Answers a request to our scheme with `r`.
void finish(WebKitURISchemeRequest* request, Response r) {
    gsize size = r.body.size();
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes =
        g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// One pending answer to the page; answered at most once, always on the main thread. A call comes either as a
// script message (answered through its reply) or as a request to our scheme (answered with a response body).
// It holds nothing of the page's JavaScript: only WebKit's handle on the reply or the request.
struct ReplyBox {
    WebKitScriptMessageReply* reply = nullptr;
    WebKitURISchemeRequest* request = nullptr;
    std::atomic<bool> used{false};
    explicit ReplyBox(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    explicit ReplyBox(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    ~ReplyBox() {
        if (reply) webkit_script_message_reply_unref(reply);
        if (request) g_object_unref(request);
    }
    void answer(const bridge::Answer& a) {
        if (used.exchange(true)) return;
        std::string text = bridge::envelope(a);
        if (request) {
            finish(request, {200, "application/json", {{"Content-Type", "application/json"}}, std::move(text)});
            return;
        }
        JSCValue* v = jsc_value_new_string(reply_context(), text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
};

// No command takes more: the largest text argument, every byte written as a six-character JSON escape.
constexpr std::size_t kLargestCall = 6 * bridge::kFileTextLimit + (1u << 20);

// How long the work in flight at quit gets to finish once its child processes are ended.
constexpr std::chrono::milliseconds kQuitGrace{3000};

// Two batches out at the page keep it busy while the next one gathers.
constexpr int kEventBatchesOut = 2;

// The web process's memory limit: above a third of it WebKit collects and frees its caches, at half it does so
// harder. No process is ever killed for it.
constexpr guint kWebMemoryLimitMiB = 1024;

class Shell {
public:
    Shell(const Config& config, const ShellOptions& options, const bridge::CommandTable& table, SetupStep setup)
        : config_(config), options_(options), table_(table), setup_(std::move(setup)), token_(random_token()) {}

    ~Shell() {
        if (pool_) pool_->stop();
    }

    int run(const char* argv0) {
        GApplicationFlags flags = options_.non_unique ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
        app_ = gtk_application_new(config_.identifier.c_str(), flags);
        g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, Shell* s) { s->startup(); }), this);
        g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, Shell* s) { s->activate(); }), this);
        follow_desktop_appearance(); // before the window is drawn
        char* args[] = {const_cast<char*>(argv0), nullptr};
        int status = g_application_run(G_APPLICATION(app_), 1, args);
        finish_work();
        g_object_unref(app_);
        return status;
    }

private:
    // The window is gone: what is still in flight ends before anything it uses does. Answers from here on
    // go nowhere; every child process is ended, so the tasks waiting on them finish; then the workers stop
    // and their io_context goes, while the state, the events and the file commands its tasks use still exist.
    void finish_work() {
        closing_ = true;
        if (!pool_) return;
        if (ctx_.state && ctx_.state->ptys) ctx_.state->ptys->close_all();
        pool_->finish(kQuitGrace);
        pool_.reset();
        ctx_.pool = nullptr;
    }

    void startup() {
        create_window();
        SetupResult setup = setup_(); // ends the process on failure
        pool_ = std::make_unique<runtime::WorkerPool>();
        events_ = std::make_shared<EventHub>(
            config_.window.label, [this] { on_main([this] { events_->drain(); }); },
            [this](std::string script) { deliver(std::move(script)); }, kEventBatchesOut);
        plugins_ = std::make_unique<PluginHost>(config_, default_scope_dirs(), *events_, private_files(setup.data_dir));
        ctx_ = bridge::Context{setup.state, events_, pool_.get()};
        create_web_view(setup.data_dir);
    }

    void activate() {
        if (!window_) return;
        // A later launch lands here too: show, restore, focus, each whatever the one before did.
        gtk_widget_show_all(GTK_WIDGET(window_));
        gtk_window_deiconify(window_);
        gtk_window_present(window_);
    }

    void create_window() {
        const WindowConfig& w = config_.window;
        window_ = GTK_WINDOW(gtk_application_window_new(app_));
        gtk_widget_set_name(GTK_WIDGET(window_), w.label.c_str());
        gtk_window_set_title(window_, w.title.c_str());
        gtk_window_set_default_size(window_, w.width, w.height);
        GdkGeometry hints{};
        hints.min_width = w.min_width;
        hints.min_height = w.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(window_, w.resizable);
        gtk_window_set_decorated(window_, w.decorations);
        if (config_.window_icon.size() == 32 * 32 * 4) {
            GdkPixbuf* icon = gdk_pixbuf_new_from_data(config_.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32,
                                                       32, 32 * 4, nullptr, nullptr);
            gtk_window_set_icon(window_, icon);
            g_object_unref(icon);
        }
    }

    void create_web_view(const std::filesystem::path& data_dir) {
        std::filesystem::path web_data = data_dir / "webview";
        std::filesystem::path cache = default_scope_dirs().app_cache;
        cache = cache.empty() ? data_dir / "webview-cache" : cache / "webview";
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", web_data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        // WebKit collects and frees caches only once the web process passes a share of this limit; its default
        // (the machine's memory, up to 3 GB) lets busy terminals' discarded scrollback pile up to a gigabyte first.
        WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMiB);
        context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                   "memory-pressure-settings", pressure, nullptr));
        webkit_memory_pressure_settings_free(pressure);
        g_object_unref(data);

        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        const std::string scheme(kScheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        webkit_web_context_register_uri_scheme(
            context_, scheme.c_str(),
            +[](WebKitURISchemeRequest* r, gpointer s) { static_cast<Shell*>(s)->serve_request(r); }, this, nullptr);

        g_signal_connect(context_, "download-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, Shell* s) { s->track_download(d); }),
                         this);

        if (options_.automation) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started",
                             G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, Shell* s) {
                                 s->automation_started(session);
                             }),
                             this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        std::string script = bridge_script(token_);
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
        const std::string handler(kMessageHandler);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
        g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* r,
                                        Shell* s) -> gboolean { return s->on_message(v, r); }),
                         this);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                             content, "is-controlled-by-automation", options_.automation, nullptr));
        g_object_unref(content);

        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // No compositing outside automation: a WebDriver screenshot of such a view can wait forever for a
        // composited frame, so automation sessions keep WebKit's default. It does not bring the window's memory
        // down to an empty page drawn the same way: bench_window.sh measures 1.4x to 2x that page, with 20 servers
        // what an empty page holds with compositing.
        if (!options_.automation)
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
        webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
        GdkRGBA bg{0x16 / 255.0, 0x18 / 255.0, 0x1b / 255.0, 1.0};
        webkit_web_view_set_background_color(view_, &bg);

        g_signal_connect(view_, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                        Shell* s) -> gboolean { return s->decide_policy(d, t); }),
                         this);
        g_signal_connect(view_, "create",
                         G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* a, Shell* s) -> GtkWidget* {
                             const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
                             if (uri && opens_outside(uri)) s->open_outside(uri);
                             return nullptr;
                         }),
                         this);
        // Files dragged in from the desktop: the list arrives while the drag moves, the files at the drop.
        g_signal_connect(view_, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, gint, gint, GtkSelectionData* d, guint, guint,
                                        Shell* s) { s->note_drag_data(c, d); }),
                         this);
        g_signal_connect(view_, "drag-drop",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, gint x, gint y, guint time, Shell* s)
                                        -> gboolean { return s->take_file_drop(c, x, y, time); }),
                         this);
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, Shell* s) {
                             if (e != WEBKIT_LOAD_COMMITTED) return;
                             ++s->page_loads_;
                             s->events_->clear_listeners();
                             // A new page cannot reach the tabs the old one opened: end them, remote shells too.
                             if (s->ctx_.state && s->ctx_.state->ptys) s->ctx_.state->ptys->close_all();
                         }),
                         this);
        g_signal_connect(view_, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                        Shell*) -> gboolean { return trim_context_menu(menu); }),
                         this);
        g_signal_connect(view_, "script-dialog",
                         G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, Shell* s) -> gboolean {
                             return s->show_script_dialog(d);
                         }),
                         this);
        g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, Shell* s) {
                             if (s->window_) gtk_widget_destroy(GTK_WIDGET(s->window_));
                         }),
                         this);
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, Shell* s) {
                             s->window_ = nullptr;
                             s->view_ = nullptr;
                         }),
                         this);

        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        webkit_web_view_load_uri(view_, std::string(kEntryUri).c_str());
    }

    void automation_started(WebKitAutomationSession* session) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, kAutomationName);
        webkit_application_info_set_version(info, 1, 0, 1);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, Shell* s) -> WebKitWebView* { return s->view_; }),
                         this);
    }

    // A download from the page (an export): saved in the user's download folder under a name no file has yet;
    // the page hears where it went, or why it failed.
    void track_download(WebKitDownload* download) {
        webkit_download_set_allow_overwrite(download, FALSE);
        g_signal_connect(download, "decide-destination",
                         G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, Shell*) -> gboolean {
                             const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
                             const std::filesystem::path dir = special ? special : g_get_home_dir();
                             g_mkdir_with_parents(dir.c_str(), 0700);
                             const auto path = free_download_path(
                                 dir, download_file_name(suggested ? suggested : ""),
                                 [](const std::filesystem::path& p) { return g_file_test(p.c_str(), G_FILE_TEST_EXISTS) != FALSE; });
                             gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
                             if (uri) webkit_download_set_destination(d, uri);
                             g_free(uri);
                             return TRUE;
                         }),
                         this);
        g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* e, Shell* s) {
                             g_object_set_data(G_OBJECT(d), "kc-failed", GINT_TO_POINTER(1));
                             s->download_done(d, std::string(e && e->message ? e->message : "The download failed."));
                         }),
                         this);
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, Shell* s) {
                             if (!g_object_get_data(G_OBJECT(d), "kc-failed")) s->download_done(d, std::nullopt);
                         }),
                         this);
    }

    void download_done(WebKitDownload* download, std::optional<std::string> error) {
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* url = request ? webkit_uri_request_get_uri(request) : nullptr;
        std::optional<std::string> path;
        if (!error) {
            const char* destination = webkit_download_get_destination(download);
            gchar* file = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
            if (file) path = file;
            else error = "The download ended without a file.";
            g_free(file);
        }
        events_->emit(kDownloadEvent, download_payload(url ? url : "", path, error));
    }

    // Keeps the local files of a drag that comes from outside the window (never the page's own drags).
    void note_drag_data(GdkDragContext* context, GtkSelectionData* data) {
        if (gtk_drag_get_source_widget(context)) return;
        if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
        drop_context_ = context;
        drop_paths_.clear();
        gchar** uris = gtk_selection_data_get_uris(data);
        for (gchar** u = uris; u && *u; ++u) {
            gchar* host = nullptr;
            gchar* path = g_filename_from_uri(*u, &host, nullptr);
            const bool local = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0;
            if (path && local) drop_paths_.emplace_back(path);
            g_free(path);
            g_free(host);
        }
        g_strfreev(uris);
    }

    // A drop of desktop files: the shell reads them (regular files only) and gives them to the page as a drop
    // event at the same place. Anything else is left to WebKit.
    gboolean take_file_drop(GdkDragContext* context, gint x, gint y, guint time) {
        if (context != drop_context_ || drop_paths_.empty()) return FALSE;
        std::vector<DroppedFile> files;
        for (const auto& path : drop_paths_) {
            GStatBuf st;
            if (g_stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            DroppedFile f;
            gchar* name = g_filename_display_basename(path.c_str());
            f.name = name;
            g_free(name);
            f.size = static_cast<std::uint64_t>(st.st_size);
            if (f.size <= kDropReadLimit) {
                gchar* bytes = nullptr;
                gsize length = 0;
                if (!g_file_get_contents(path.c_str(), &bytes, &length, nullptr)) continue;
                gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes), length);
                f.size = length;
                f.base64 = b64;
                g_free(b64);
                g_free(bytes);
            }
            files.push_back(std::move(f));
        }
        drop_paths_.clear();
        drop_context_ = nullptr;
        gtk_drag_finish(context, !files.empty(), FALSE, time);
        if (!files.empty()) {
            const std::string script = drop_script(files, x, y);
            webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
        return TRUE;
    }

    // The page is the application, not a document: the menu keeps what editing text needs and loses every
    // browser command (Back, Forward, Stop, Reload, opening or saving links and images). TRUE: no menu at all.
    static gboolean trim_context_menu(WebKitContextMenu* menu) {
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
        bool last_was_separator = true; // no separator at the top
        for (GList* l = items; l; l = l->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
            const bool separator = webkit_context_menu_item_is_separator(item);
            const bool keep = separator ? !last_was_separator : edits_text(webkit_context_menu_item_get_stock_action(item));
            if (!keep) webkit_context_menu_remove(menu, item);
            else last_was_separator = separator;
        }
        g_list_free(items);
        const guint n = webkit_context_menu_get_n_items(menu);
        if (n > 0) {
            WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
            if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
        }
        return webkit_context_menu_get_n_items(menu) == 0;
    }

    static bool edits_text(WebKitContextMenuAction action) {
        switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: // only where developer extras are on (debug builds)
            return true;
        default:
            return false;
        }
    }

    // alert, confirm and prompt in a dialog of the application's own name (WebKit's own would title it with
    // the page's internal address). Answered when the user closes it; the page waits as it would anyway.
    gboolean show_script_dialog(WebKitScriptDialog* script) {
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
        const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
        GtkWidget* dialog = gtk_message_dialog_new(
            window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, asks ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
            webkit_script_dialog_get_message(script));
        gtk_window_set_title(GTK_WINDOW(dialog), config_.product_name.c_str());
        GtkWidget* entry = nullptr;
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
            entry = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script));
            gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
            gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry);
            gtk_widget_show(entry);
        }
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        g_object_set_data(G_OBJECT(dialog), "kc-entry", entry);
        g_object_set_data_full(G_OBJECT(dialog), "kc-script-dialog", webkit_script_dialog_ref(script),
                               reinterpret_cast<GDestroyNotify>(webkit_script_dialog_unref));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                             auto* script =
                                 static_cast<WebKitScriptDialog*>(g_object_get_data(G_OBJECT(d), "kc-script-dialog"));
                             auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "kc-entry"));
                             const bool ok = response == GTK_RESPONSE_OK;
                             switch (webkit_script_dialog_get_dialog_type(script)) {
                             case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                             case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                                 webkit_script_dialog_confirm_set_confirmed(script, ok);
                                 break;
                             case WEBKIT_SCRIPT_DIALOG_PROMPT:
                                 if (ok) webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(GTK_ENTRY(entry)));
                                 break;
                             default: break;
                             }
                             webkit_script_dialog_close(script);
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         nullptr);
        gtk_widget_show(dialog);
        return TRUE;
    }

    // Hands the address to the system's handler of its scheme; without one, the user is told in a dialog.
    void open_outside(const char* uri) {
        const std::string scheme = uri_scheme(uri);
        GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
        if (!handler) {
            tell_user(no_handler_text(uri), nullptr);
            return;
        }
        g_object_unref(handler);
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
            tell_user("The application set up for " + scheme + ": links could not be started.",
                      error ? error->message : nullptr);
            g_clear_error(&error);
        }
    }

    // A small modal message over the window that does not block the loop; it closes with its button.
    void tell_user(const std::string& text, const char* detail) {
        GtkWidget* dialog = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                   GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE, "%s", text.c_str());
        if (detail) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail);
        gtk_window_set_title(GTK_WINDOW(dialog), "Cannot open link");
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
    }

    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE; // WebKit's own handling (downloads)
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // The links module: a "_blank" web, mail or telephone link opens outside; no second window.
            if (opens_outside(u)) open_outside(uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (own_origin(u) || u == "about:blank") {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision); // other origins, file drops included, never replace the page
        }
        return TRUE;
    }

    void serve_request(WebKitURISchemeRequest* request) {
        std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        const std::string prefix = std::string(kOrigin);
        if (!uri.starts_with(prefix) || (uri.size() > prefix.size() && uri[prefix.size()] != '/')) {
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        if (uri.substr(prefix.size()) == kCallPath) {
            on_call_request(request);
            return;
        }
        finish(request, serve(config_.assets, uri.substr(prefix.size())));
    }

    // A reply box whose last holder may be a worker thread; it is still released on the main thread.
    static std::shared_ptr<ReplyBox> hold(ReplyBox* b) {
        return std::shared_ptr<ReplyBox>(b, [](ReplyBox* b) { on_main([b] { delete b; }); });
    }

    // A late answer goes only to the page that asked, in a window still open; otherwise it is dropped and
    // WebKit settles the call itself when the box lets go of it. Main thread only.
    void answer_late(const std::shared_ptr<ReplyBox>& box, const bridge::Answer& a, std::uint64_t page) {
        if (closing_ || !view_ || page != page_loads_) return;
        box->answer(a);
    }

    // Only the page of window `main` showing our own origin may call (the token proves the top frame's bridge).
    bool page_may_call() const {
        const char* shown = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return shown && own_origin(shown) && !std::string_view(shown).starts_with("blob:");
    }

    // One call from the page. Always answers (an envelope), always on the main thread.
    gboolean on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
        auto box = hold(new ReplyBox(reply));
        if (!page_may_call()) {
            box->answer({false, "Call refused: the window does not show the application's page"});
            return TRUE;
        }
        if (!jsc_value_is_string(value)) {
            box->answer({false, "Malformed message from the page"});
            return TRUE;
        }
        char* raw = jsc_value_to_string(value);
        auto call = parse_call(raw, token_);
        std::memset(raw, 0, std::strlen(raw)); // calls can carry secrets
        g_free(raw);
        run_call(std::move(call), std::move(box));
        return TRUE;
    }

    // A large call POSTed by the bridge script to our own origin; its body is the same JSON text.
    void on_call_request(WebKitURISchemeRequest* request) {
        auto box = hold(new ReplyBox(request));
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        if (!method || std::strcmp(method, "POST") != 0) {
            box->used = true;
            finish(request, {405, "text/plain", {{"Content-Type", "text/plain"}}, "Calls are POSTed"});
            return;
        }
        if (webkit_uri_scheme_request_get_web_view(request) != view_ || !page_may_call()) {
            box->answer({false, "Call refused: the window does not show the application's page"});
            return;
        }
        SoupMessageHeaders* sent = webkit_uri_scheme_request_get_http_headers(request);
        const char* proof = sent ? soup_message_headers_get_one(sent, std::string(kCallHeader).c_str()) : nullptr;
        if (!proof || token_ != proof) { // its body is never touched: it may be one WebKit cannot read
            box->answer({false, "Call refused: it did not come through the page bridge"});
            return;
        }
        GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
        std::string body;
        bool too_large = false;
        if (in) {
            // The body is already in memory: read it whole, in large steps, up to the largest call there is. Room
            // for its announced length is taken at once, so no copy of it is left behind by a growing buffer.
            constexpr std::size_t step = 4u << 20;
            SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
            goffset announced = headers ? soup_message_headers_get_content_length(headers) : 0;
            if (announced > 0)
                body.reserve(std::min<std::size_t>(static_cast<std::size_t>(announced), kLargestCall) + step);
            for (;;) {
                if (body.size() > kLargestCall) {
                    too_large = true;
                    break;
                }
                std::size_t at = body.size();
                body.resize(at + step);
                gssize n = g_input_stream_read(in, body.data() + at, step, nullptr, nullptr);
                body.resize(at + static_cast<std::size_t>(std::max<gssize>(n, 0)));
                if (n <= 0) break;
            }
            g_object_unref(in);
        }
        auto call = too_large ? std::unexpected(std::string("Call refused: it is larger than any command takes"))
                              : parse_owned_call(std::move(body), token_);
        std::memset(body.data(), 0, body.size()); // calls can carry secrets
        run_call(std::move(call), std::move(box));
    }

    void run_call(std::expected<PageCall, std::string> call, std::shared_ptr<ReplyBox> box) {
        if (!call) {
            box->answer({false, std::move(call.error())});
            return;
        }
        const std::string& name = call->cmd;
        if (is_plugin_command(name)) {
            if (auto access = resolve_access(config_, name, config_.window.label, true); !access) {
                box->answer({false, std::move(access.error())});
                return;
            }
            auto answer = [](bridge::Outcome o) {
                return o ? bridge::Answer{true, std::move(*o)} : bridge::Answer{false, std::move(o.error())};
            };
            if (PluginHost::touches_files(name)) {
                // The disk may keep a call waiting; the window's loop never waits with it.
                boost::asio::post(pool_->blocking(), [this, box = std::move(box), call = std::move(*call), answer,
                                                      page = page_loads_]() mutable {
                    bridge::Answer a = answer(plugins_->call(call.cmd, call.args));
                    on_main([this, box = std::move(box), a = std::move(a), page] { answer_late(box, a, page); });
                });
                return;
            }
            box->answer(answer(plugins_->call(name, call->args)));
            return;
        }
        // A tab that opens for a page already replaced would be out of everyone's reach: it is closed again.
        std::optional<std::string> opens_tab;
        if (name == "create_pty_session")
            if (const json::Value* id = call->args.is_object() ? call->args.find("tabId") : nullptr;
                id && id->type == json::Value::Type::String)
                opens_tab = id->s;
        bool handled = bridge::dispatch(table_, ctx_, name, {std::move(call->args), false},
                                        [this, box, opens_tab, page = page_loads_](bridge::Answer a) mutable {
                                            on_main([this, box = std::move(box), a = std::move(a), opens_tab, page] {
                                                if (opens_tab && a.ok && page != page_loads_ && !closing_)
                                                    ctx_.state->ptys->close_session(*opens_tab);
                                                answer_late(box, a, page);
                                            });
                                        });
        if (!handled) box->answer({false, bridge::not_found(name)});
    }

    void deliver(std::string script) {
        if (!view_) {
            on_main([this] { events_->delivered(); });
            return;
        }
        // The page answers every evaluation, also when it failed or the page went away meanwhile.
        webkit_web_view_evaluate_javascript(
            view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer self) {
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (value) g_object_unref(value);
                g_clear_error(&error);
                static_cast<Shell*>(self)->events_->delivered();
            },
            this);
    }

    const Config& config_;
    ShellOptions options_;
    const bridge::CommandTable& table_;
    SetupStep setup_;
    std::string token_;
    GtkApplication* app_ = nullptr;
    GtkWindow* window_ = nullptr;
    GdkDragContext* drop_context_ = nullptr; // compared only, never dereferenced
    std::vector<std::string> drop_paths_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<runtime::WorkerPool> pool_;
    std::shared_ptr<EventHub> events_;
    std::unique_ptr<PluginHost> plugins_;
    bridge::Context ctx_;
    std::uint64_t page_loads_ = 0; // main thread only
    bool closing_ = false;         // main thread only: the loop has ended
};

} // namespace

std::expected<int, std::string> run_shell(const Config& config, const ShellOptions& options,
                                          const bridge::CommandTable& table, SetupStep setup, const char* argv0) {
    g_main_thread = g_thread_self();
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    Shell shell(config, options, table, std::move(setup));
    return shell.run(argv0);
}

} // namespace kc::shell
