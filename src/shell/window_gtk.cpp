// The GTK side of the desktop window. Everything that touches GTK or WebKit
// runs on the main thread; other threads reach it only through MainQueue.
// Page calls run on worker threads (a dialog or an export must not stall the
// page), and their answers come back through the same queue as the App's
// events, so the page sees answers and events in the order they were made.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "shell/assets.h"
#include "shell/window.h"
#include "shell/window_rules.h"

namespace ks {
namespace {

constexpr const char* kTitle = "Kestrune Scan \u00b7 free from Kestrune";
constexpr int kWidth = 1280, kHeight = 820, kMinWidth = 900, kMinHeight = 560;
constexpr GdkRGBA kBackground = {248 / 255.0, 250 / 255.0, 252 / 255.0, 1.0};
constexpr const char* kHandler = "ks";

// Tasks for the main loop, run strictly in the order they were posted (one
// idle source drains the queue; an idle per task would not promise order).
class MainQueue {
 public:
  ~MainQueue() {
    std::lock_guard lock(mu_);
    if (source_) g_source_remove(source_);
  }
  void post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    if (!source_) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }

 private:
  static gboolean drain(gpointer self) {
    auto* q = static_cast<MainQueue*>(self);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(q->mu_);
      batch.swap(q->tasks_);
      q->source_ = 0;
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
  }

  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  guint source_ = 0;
};

class GtkShell;

// A file dialog waiting for the user, on behalf of a worker thread.
struct PendingDialog {
  GtkFileChooserNative* dialog = nullptr;
  std::shared_ptr<std::promise<Expected<std::string>>> answer;
};

class GtkShell final : public Shell {
 public:
  GtkShell(App& app, bool automation) : app_(app), automation_(automation), main_(std::this_thread::get_id()) {}

  // --- Shell, from any thread ---

  void emit(std::string_view name, std::string values) override {
    if (closing_) return;
    queue_.post([this, progress = name == "progress", script = eventScript(name, values)]() mutable {
      deliver(progress, std::move(script));
    });
  }

  void onDrop(DropHandler handler) override { drop_ = std::move(handler); }

  Expected<std::string> pickFolder(std::string_view title) override {
    return choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::string(title), {}, nullptr);
  }

  Expected<std::string> saveFile(std::string_view defaultName, std::string_view title,
                                 const FileFilter& filter) override {
    return choose(GTK_FILE_CHOOSER_ACTION_SAVE, std::string(title), std::string(defaultName), &filter);
  }

  Expected<std::string> openFile(std::string_view title, const FileFilter& filter) override {
    return choose(GTK_FILE_CHOOSER_ACTION_OPEN, std::string(title), {}, &filter);
  }

  Expected<void> copyText(std::string_view text) override {
    if (std::this_thread::get_id() == main_) {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
      return {};
    }
    auto done = std::make_shared<std::promise<Expected<void>>>();
    auto answer = done->get_future();
    queue_.post([this, done, t = std::string(text)] {
      if (closing_) {
        done->set_value(fail("the window is closed"));
        return;
      }
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t.data(), static_cast<gint>(t.size()));
      done->set_value({});
    });
    return answer.get();
  }

  void openURL(std::string_view url) override {
    queue_.post([u = std::string(url)] {
      GError* err = nullptr;
      if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) {
        std::fprintf(stderr, "cannot open %s: %s\n", u.c_str(), err ? err->message : "no handler");
        g_clear_error(&err);
      }
    });
  }

  void quit() override {
    queue_.post([this] {
      if (window_) gtk_widget_destroy(window_);
    });
  }

  // --- the window, on the main thread ---

  Expected<void> run();

 private:
  Expected<std::string> choose(GtkFileChooserAction action, std::string title, std::string name,
                               const FileFilter* filter);
  GtkFileChooserNative* newDialog(GtkFileChooserAction action, const std::string& title, const std::string& name,
                                  const FileFilter* filter);
  void closeDialogs();

  // Sends an event's script to the page, on the main loop. Progress reports
  // wait while the page is still handling the previous one, and a newer one
  // replaces a waiting one: a page slower than the reports sees fewer of
  // them instead of falling behind. Any other event first sends the waiting
  // report, so the page sees every event in the order it was made.
  void deliver(bool progress, std::string script);
  static void onProgressHandled(GObject* view, GAsyncResult* result, gpointer self);

  // Runs `work` on a worker thread; the window waits for every worker to
  // finish (and its answer to be posted) before the App shuts down.
  void spawn(std::function<void()> work);

  WebKitWebView* createView();

  static void onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer self);
  static void serve(WebKitURISchemeRequest* request, gpointer);
  static gboolean onCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
  static void onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer self);
  static gboolean onDragDrop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer);
  static void onWebProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer);
  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer self);
  static void onViewClose(WebKitWebView*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);

  App& app_;
  const bool automation_;
  const std::thread::id main_;
  MainQueue queue_;
  std::atomic<bool> closing_ = false;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  DropHandler drop_;                      // set by App::startup, read on the main thread
  std::vector<std::string> dragged_;      // paths of the drag in progress
  std::vector<std::unique_ptr<PendingDialog>> dialogs_;  // main thread only
  int running_ = 0;                       // workers not yet answered; main thread only
  bool progressBusy_ = false;             // a progress report is with the page
  std::optional<std::string> progressNext_;  // the report waiting for it
};

Expected<std::string> GtkShell::choose(GtkFileChooserAction action, std::string title, std::string name,
                                       const FileFilter* filter) {
  if (closing_) return std::string();
  if (std::this_thread::get_id() == main_) {
    // Not how the App calls it, but a call on the main thread must not wait
    // for the loop it is blocking: run the dialog modally instead.
    GtkFileChooserNative* dialog = newDialog(action, title, name, filter);
    std::string chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = f;
        g_free(f);
      }
    }
    g_object_unref(dialog);
    return chosen;
  }
  auto answer = std::make_shared<std::promise<Expected<std::string>>>();
  auto chosen = answer->get_future();
  std::optional<FileFilter> ownFilter;
  if (filter) ownFilter = *filter;
  queue_.post([this, answer, action, title, name, ownFilter] {
    if (closing_) {
      answer->set_value(std::string());
      return;
    }
    auto pending = std::make_unique<PendingDialog>();
    pending->answer = answer;
    pending->dialog = newDialog(action, title, name, ownFilter ? &*ownFilter : nullptr);
    g_signal_connect(pending->dialog, "response", G_CALLBACK(onDialogResponse), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
    dialogs_.push_back(std::move(pending));
  });
  return chosen.get();
}

void GtkShell::onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = f;
      g_free(f);
    }
  }
  std::erase_if(shell->dialogs_, [&](const std::unique_ptr<PendingDialog>& pd) {
    if (GTK_NATIVE_DIALOG(pd->dialog) != dialog) return false;
    pd->answer->set_value(chosen);
    g_object_unref(pd->dialog);
    return true;
  });
}

GtkFileChooserNative* GtkShell::newDialog(GtkFileChooserAction action, const std::string& title,
                                          const std::string& name, const FileFilter* filter) {
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                                             action,
                                                             save                                    ? "_Save"
                                                             : action == GTK_FILE_CHOOSER_ACTION_OPEN ? "_Open"
                                                                                                      : "_Select",
                                                             "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  }
  if (filter) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter->Name.c_str());
    gtk_file_filter_add_pattern(f, filter->Pattern.c_str());
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
  }
  return dialog;
}

void GtkShell::closeDialogs() {
  for (auto& pd : dialogs_) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(pd->dialog));
    pd->answer->set_value(std::string());
    g_object_unref(pd->dialog);
  }
  dialogs_.clear();
}

void GtkShell::deliver(bool progress, std::string script) {
  if (!view_) return;
  if (progress) {
    if (progressBusy_) {
      progressNext_ = std::move(script);
      return;
    }
    progressBusy_ = true;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, onProgressHandled, this);
    return;
  }
  if (progressNext_) {
    // Sent without waiting: WebKit runs the scripts in the order given.
    webkit_web_view_evaluate_javascript(view_, progressNext_->c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    progressNext_.reset();
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::onProgressHandled(GObject* view, GAsyncResult* result, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) g_object_unref(v);
  shell->progressBusy_ = false;
  if (shell->progressNext_) {
    std::string next = std::move(*shell->progressNext_);
    shell->progressNext_.reset();
    shell->deliver(true, std::move(next));
  }
}

void GtkShell::spawn(std::function<void()> work) {
  ++running_;
  std::thread([this, work = std::move(work)]() mutable {
    work();
    work = nullptr;  // nothing of the call outlives its last post
    queue_.post([this] { --running_; });
  }).detach();
}

void GtkShell::serve(WebKitURISchemeRequest* request, gpointer) {
  static constexpr char kNotFound[] = "not found";
  const EmbeddedFile* file = findAsset(webkit_uri_scheme_request_get_uri(request));
  GInputStream* body = file ? g_memory_input_stream_new_from_data(file->Data, static_cast<gssize>(file->Size), nullptr)
                            : g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(body, file ? static_cast<gint64>(file->Size) : gint64(sizeof kNotFound - 1));
  const std::string type = file ? std::string(contentType(file->Name)) : "text/plain; charset=utf-8";
  webkit_uri_scheme_response_set_status(response, file ? 200 : 404, file ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The type as a header too, so that the page's fetch() sees it; the page
  // is never cached, so a new build always shows its own files.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

gboolean GtkShell::onCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // The page sends JSON text; an object posted directly is read the same way.
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0);
  auto call = parsePageCall(text ? text : "");
  g_free(text);
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().msg.c_str());
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  shell->spawn([shell, reply, js, call = std::move(*call)] {
    auto result = callMethod(shell->app_, call.method, call.args);
    shell->queue_.post([reply, js, result = std::move(result)] {
      if (result) {
        // The answer goes back as its JSON text and the page parses it: a
        // string crosses to the web process in one copy, while an object
        // built here is copied property by property (1,000 tree rows took
        // 100 to 700 ms that way, against under 10 ms as text).
        JSCValue* value = jsc_value_new_string(js, result->c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, result.error().msg.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  return TRUE;
}

gboolean GtkShell::onPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
  const char* uri = request ? webkit_uri_request_get_uri(request) : "";
  // New windows are never opened; a dropped file (file:) or a web link
  // would replace the page, so only the app's own addresses load.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !allowNavigation(uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void GtkShell::onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer self) {
  // Arrives when a drag enters the window (also for drags that are then
  // cancelled), so it only remembers the paths; drag-drop sends them.
  auto* shell = static_cast<GtkShell*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  shell->dragged_.clear();
  for (gchar** u = uris; *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      shell->dragged_.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
}

gboolean GtkShell::onDragDrop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->drop_ && !shell->dragged_.empty()) {
    // The App looks at the path on disk, which may be slow: off the loop.
    shell->spawn([handler = shell->drop_, x, y, paths = shell->dragged_] { handler(x, y, paths); });
  }
  return FALSE;  // the page still sees its drop event and ends its highlight
}

gboolean GtkShell::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // The page has menus of its own; WebKit's (Back, Reload, …) only makes
  // sense in text boxes, where it offers cut, copy and paste.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

void GtkShell::onWebProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "the page's process ended (%s); reloading\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");
  webkit_web_view_load_uri(view, std::string(kStartURL).c_str());
}

void GtkShell::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kestrune-scan");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), self);
}

WebKitWebView* GtkShell::onCreateWebView(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->view_;
}

void GtkShell::onViewClose(WebKitWebView*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->window_) gtk_widget_destroy(shell->window_);
}

void GtkShell::onDestroy(GtkWidget*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->closing_ = true;
  shell->window_ = nullptr;
  shell->view_ = nullptr;
  shell->closeDialogs();
  gtk_main_quit();
}

WebKitWebView* GtkShell::createView() {
  const std::string dataDir = webDataDir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  WebKitWebsiteDataManager* data =
      dataDir.empty() ? webkit_website_data_manager_new_ephemeral()
                      : webkit_website_data_manager_new("base-data-directory", dataDir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  // Secure (a secure context for the page) and CORS-enabled; not "local",
  // which would stop the page loading its own scripts.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                   G_CALLBACK(onCall), this);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(content);
  g_object_unref(context);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("KS_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_web_view_set_background_color(view, &kBackground);

  g_signal_connect(view, "decide-policy", G_CALLBACK(onPolicy), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragData), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessGone), this);
  g_signal_connect(view, "close", G_CALLBACK(onViewClose), this);
  return view;
}

Expected<void> GtkShell::run() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_icon_name(GTK_WINDOW(window_), "kestrune-scan");

  // The window's own colour shows until the page paints: the page's.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #F8FAFC; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  view_ = createView();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);

  app_.startup(*this);
  webkit_web_view_load_uri(view_, std::string(kStartURL).c_str());
  gtk_widget_show_all(window_);
  gtk_main();

  // Calls still running get their answers (dialogs now answer "cancelled")
  // before the App shuts down; their replies go to a page that is gone.
  while (running_ > 0) g_main_context_iteration(nullptr, TRUE);
  app_.shutdown();
  return {};
}

}  // namespace

Expected<void> runWindow(App& app, const WindowOptions& options) {
  g_set_prgname("kestrune-scan");  // the window's class, matched by the .desktop entry
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open the window: no display (DISPLAY or WAYLAND_DISPLAY is not usable)");
  }
  GtkShell shell(app, options.automation);
  return shell.run();
}

}  // namespace ks
