/*
 * Runs the GTK main loop and the WebKitGTK windows that show the application's bundled pages,
 * serves those pages from memory through a custom URI scheme, and carries calls from each page to
 * `on_call` and answers and events back. `Desktop` owns a shared `State` that holds the windows by
 * label, the web context and the loop. Every GLib and WebKit callback holds only weak pointers to
 * that state and to its `View`, so a callback that fires after its window or the Desktop is gone
 * does nothing. Work from other threads reaches the loop's thread through `post_to_main`. Work
 * that must not run inside the current signal or call goes through `defer`.
 */
#include "platform/desktop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <thread>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/bridge_message.hpp"
#include "framework/app_info.hpp"
#include "platform/browser_arguments.hpp"
#include "net/url_text.hpp"

namespace dk::platform {
namespace {

// One window and its web view. The destroy handler sets both pointers to null, so code holding a
// `View` checks `web` or `window` before use.
struct View {
  std::string label;
  std::string home;  // the page the window was opened on
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
};

// Runs `work` on the window's thread: at once when called there, else from the loop.
void post_to_main(std::function<void()> work) {
  // GLib owns the boxed function. It runs once, because the source returns `G_SOURCE_REMOVE`, and
  // the destroy notify then deletes it. On the default context it runs inline when this thread
  // already owns that context, and otherwise on a later turn of the loop.
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Defers `work` to the next turn of the loop, even on the window's thread.
void defer(std::function<void()> work) {
  // An idle source never runs inline, so the work always runs after the current callback has
  // returned.
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// GTK and the page take valid UTF-8 only.
std::string valid_utf8(std::string_view text) { return to_utf8_lossy(text); }

// This is the body of the called function. `kind`, `id`, `text` and `event` are the keys of the
// vardict that `deliver` passes as arguments. The `typeof` guard makes a page without a receiver
// ignore the call instead of throwing.
constexpr const char* kReceive =
    "if (typeof window.__dravenkol_ipc === 'function') window.__dravenkol_ipc(kind, id, text, event);";

// Hands an answer or an event to the page's receiver in the main world of the top frame. The arguments are strings
// and numbers only: the script call takes no booleans.
void deliver(WebKitWebView* web, const char* kind, double id, bool ok, std::string_view text, std::string_view event) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  const bool answer = std::string_view(kind) == "answer";
  // For answers, the page sees "resolve" or "reject" depending on `ok`; other kinds pass through
  // unchanged. For example, `deliver(web, "answer", 7, false, "boom", "")` gives kind "reject", id
  // 7, text "boom", event "".
  g_variant_builder_add(&b, "{sv}", "kind", g_variant_new_string(!answer ? kind : ok ? "resolve" : "reject"));
  // Ids go as doubles because that is the page's number type. Events always carry id 0.
  g_variant_builder_add(&b, "{sv}", "id", g_variant_new_double(id));
  // `g_variant_new_string` requires valid UTF-8, so both texts are repaired before they are
  // wrapped.
  g_variant_builder_add(&b, "{sv}", "text", g_variant_new_string(valid_utf8(text).c_str()));
  g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(valid_utf8(event).c_str()));
  // No callback is passed, so a failure inside the page's receiver is never reported back here.
  webkit_web_view_call_async_javascript_function(web, kReceive, -1, g_variant_builder_end(&b), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// This is a substring test on the whole variable. The flag counts wherever it appears among the
// browser arguments, and an unset variable means false.
bool gpu_compositing_disabled() {
  const char* args = std::getenv(std::string(kBrowserArgumentsVariable).c_str());
  return args != nullptr && std::string_view(args).find("--disable-gpu-compositing") != std::string_view::npos;
}

}  // namespace

// The main window opens at 1440×900 with a 1100×700 minimum, without system decorations, and
// centred on the screen.
WindowSpec main_window_spec() {
  WindowSpec spec;
  spec.label = "main";
  spec.title = std::string(kProductName);
  spec.path = "index.html";
  spec.width = 1440;
  spec.height = 900;
  spec.min_width = 1100;
  spec.min_height = 700;
  spec.decorated = false;
  spec.centered = true;
  return spec;
}

// Shared between `Desktop` and the weak pointers held by callbacks. Everything in it is touched
// only on the loop's thread.
struct Desktop::State : std::enable_shared_from_this<State> {
  DesktopOptions options;
  std::string csp;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // Windows keyed by label. The destroy handler erases an entry, and erasing the last entry quits
  // the loop.
  std::map<std::string, std::shared_ptr<View>> views;
  int exit_code = 0;
  // Set by `quit` and `request_exit`. Once it is set, `run` returns at once, and `show_message`
  // and further exit requests are refused.
  bool quitting = false;
  std::vector<guint> signal_sources;
  std::function<DialogAnswer(const MessageDialog&)> dialog_responder;
  std::function<void(const std::string&, const std::string&)> load_observer;

  // Signal sources are removed first, because their handlers point at the Desktop.
  ~State() {
    for (guint id : signal_sources) g_source_remove(id);
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_object_unref(context);
  }

  // Returns null for an unknown label. The returned shared pointer keeps the `View` alive even if
  // the window is erased meanwhile.
  std::shared_ptr<View> find(const std::string& label) const {
    auto it = views.find(label);
    return it == views.end() ? nullptr : it->second;
  }

  // The flag also covers a quit that comes before the loop runs: `run` then skips the loop instead
  // of blocking.
  void quit() {
    quitting = true;
    if (loop != nullptr && g_main_loop_is_running(loop)) g_main_loop_quit(loop);
  }

  void serve(WebKitURISchemeRequest* request);
  void on_message(const std::shared_ptr<View>& view, const std::string& text);
};

// Answers every request of the asset scheme from the bundle. For example, "<origin>/app.js?v=2"
// serves "app.js", and "<origin>/" serves "index.html". Any address outside the origin, or a path
// missing from the bundle, gets a 404 "not found" in plain text.
void Desktop::State::serve(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kOwnOrigin) + "/";
  const Asset* asset = nullptr;
  std::string path;
  if (uri.starts_with(prefix)) {
    path = std::string(uri.substr(prefix.size()));
    // `find_first_of` returns npos when there is no query or fragment, and `substr(0, npos)` then
    // keeps the whole path.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "index.html";
    asset = options.assets != nullptr ? options.assets->find(path) : nullptr;
  }
  static constexpr std::string_view kNotFound = "not found";
  // The memory stream is made with a null destroy notify, so it reads these bytes in place. They
  // come from the bundle or from a static literal.
  const std::string_view body = asset != nullptr ? asset->data : kNotFound;
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, asset != nullptr ? 200 : 404, nullptr);
  const std::string type(asset != nullptr ? mime_type(path) : "text/plain");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Every response, 404s included, carries the policy and `nosniff`. The content type is set both
  // on the response and in the header list.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request has taken what it needs from the response, so the local references are dropped
  // here.
  g_object_unref(response);
  g_object_unref(stream);
}

// Turns one bridge message into a `Call`. Malformed text is only logged. A caller from a frame is
// only logged and gets no answer. A caller on a foreign page gets a rejection. Everything else
// goes to `on_call`, or is rejected when there is no handler.
void Desktop::State::on_message(const std::shared_ptr<View>& view, const std::string& text) {
  auto message = parse_bridge_message(text);
  if (!message) {
    log::warn("bridge", "dropped a malformed message from window {}: {}", view->label, message.error());
    return;
  }
  // The view's current address decides whether the caller counts as the application's own page.
  // With no address, an empty string is checked.
  const char* current = webkit_web_view_get_uri(view->web);
  switch (check_bridge_caller(*message, current != nullptr ? current : "")) {
    case BridgeVerdict::Accept:
      break;
    case BridgeVerdict::RefuseFrame:
      log::warn("bridge", "refused the call of {} from a frame of window {} (origin {})", message->name, view->label,
                message->origin);
      return;
    case BridgeVerdict::RefuseOrigin:
      log::warn("bridge", "refused the call of {} from window {}: its page {} is not the application's", message->name,
                view->label, url_for_display(message->href));
      deliver(view->web, "answer", static_cast<double>(message->id), false,
              "calls are accepted only from the application's own pages", "");
      return;
  }
  Call call;
  call.name = message->name;
  const double id = static_cast<double>(message->id);
  // The responder holds the view weakly, so an answer that arrives after the window is gone is
  // dropped.
  std::weak_ptr<View> weak_view = view;
  // The responder may be called on any thread. Delivery always hops to the loop's thread first.
  call.responder = Responder([weak_view, id](bool ok, std::string answer) {
    post_to_main([weak_view, id, ok, answer = std::move(answer)] {
      if (auto v = weak_view.lock(); v && v->web != nullptr) deliver(v->web, "answer", id, ok, answer, "");
    });
  });
  // Repeated keys stay in the tree, so a record argument refuses a key given twice as a duplicate field.
  auto args = json::Value::parse(message->args, json::RepeatedKeys::keep_all);
  // Unparsable arguments are rejected through the responder, so the page's call still settles.
  if (!args) {
    call.responder.reject("the arguments of " + message->name + " are not JSON: " + args.error());
    return;
  }
  call.payload = std::move(*args);
  // The call, responder included, moves to the handler, which becomes the one to answer it.
  if (options.on_call) {
    options.on_call(view->label, std::move(call));
  } else {
    call.responder.reject(fmt::format("Command {} not found", message->name));
  }
}

Desktop::Desktop(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Builds the shared state, the loop and one web context for all windows. It fails only when GTK
// cannot open a display.
Result<std::unique_ptr<Desktop>> Desktop::create(DesktopOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display for the window");
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  // A static empty bundle, so that `assets` never dangles or is null and every request becomes a
  // 404.
  static const AssetBundle kEmpty{};
  if (state->options.assets == nullptr) state->options.assets = &kEmpty;
  // `value_or` evaluates its argument eagerly, so the policy is computed from the assets even when
  // an override is given.
  state->csp = state->options.content_security_policy.value_or(content_security_policy(*state->options.assets));
  state->loop = g_main_loop_new(nullptr, FALSE);

  WebKitWebsiteDataManager* data = nullptr;
  // With a data folder, storage lives in its "webview" directory and the cache in "webview-cache".
  // Without one, the storage is ephemeral and discarded when the run ends.
  if (state->options.data_folder) {
    const std::string base = (*state->options.data_folder / "webview").string();
    const std::string cache = (*state->options.data_folder / "webview-cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  state->context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  // The context keeps its own reference to the data manager.
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->context);
  const std::string scheme(kAssetScheme);
  // The asset scheme is marked secure and CORS-enabled on the security manager.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The handler receives the raw `State` pointer with no destroy notify. The context is released
  // in `~State`, together with that state.
  webkit_web_context_register_uri_scheme(
      state->context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<State*>(data)->serve(request); },
      state.get(), nullptr);
  return std::unique_ptr<Desktop>(new Desktop(std::move(state)));
}

// The map is copied because each destroy handler erases its own entry while the loop walks the
// copy.
Desktop::~Desktop() {
  auto views = state_->views;
  for (auto& [label, view] : views) {
    if (view->window != nullptr) gtk_widget_destroy(view->window);
  }
  state_->views.clear();
  // Let WebKit finish tearing the views down before the context goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Builds a view with the page script in the main world and the bridge script in its own world,
// both in the top frame at document start. It wires the signals and loads the home page. A label
// that is already in use fails before anything is created.
Result<void> Desktop::open_window(const WindowSpec& spec) {
  State& st = *state_;
  if (st.views.count(spec.label) != 0) return fail(fmt::format("a window labelled {} already exists", spec.label));
  auto view = std::make_shared<View>();
  view->label = spec.label;
  view->home = std::string(kOwnOrigin) + "/" + spec.path;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* page = webkit_user_script_new(std::string(page_script()).c_str(),
                                                  WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_script_unref(page);
  const std::string world(kBridgeWorld);
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  // Freed by the closure's destroy notify when the signal is disconnected or the content manager
  // goes.
  struct MessageTarget {
    std::weak_ptr<State> state;
    std::weak_ptr<View> view;
  };
  const std::string signal = "script-message-received::" + std::string(kBridgeHandler);
  g_signal_connect_data(
      content, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* target = static_cast<MessageTarget*>(data);
        auto state = target->state.lock();
        auto v = target->view.lock();
        if (!state || !v || v->web == nullptr) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Anything other than a string is dropped without a log.
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        std::string message(text != nullptr ? text : "");
        g_free(text);
        state->on_message(v, message);
      }),
      new MessageTarget{state_, view}, [](gpointer data, GClosure*) { delete static_cast<MessageTarget*>(data); },
      GConnectFlags(0));
  // The handler is registered in the bridge's world, so messages come from the bridge script
  // rather than from the page's own scripts.
  webkit_user_content_manager_register_script_message_handler_in_world(content, std::string(kBridgeHandler).c_str(),
                                                                       world.c_str());

  view->web = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", st.context, "user-content-manager", content, nullptr));
  // The web view now holds the content manager, so the local reference is released.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view->web);
  if (gpu_compositing_disabled()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(view->window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  // Hints are set only when a minimum is requested. A zero in one dimension still goes in as zero.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, spec.decorated ? TRUE : FALSE);
  if (spec.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->web));

  struct ViewTarget {
    std::weak_ptr<State> state;
    std::weak_ptr<View> view;
  };
  // On destroy, the view's pointers are cleared so later deliveries, evaluations and commands see
  // no window. The entry is erased, and the last window's destruction quits the loop.
  g_signal_connect_data(
      view->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* target = static_cast<ViewTarget*>(data);
        auto state = target->state.lock();
        auto v = target->view.lock();
        if (!v) return;
        v->web = nullptr;
        v->window = nullptr;
        if (!state) return;
        state->views.erase(v->label);
        if (state->views.empty()) state->quit();
      }),
      new ViewTarget{state_, view}, [](gpointer data, GClosure*) { delete static_cast<ViewTarget*>(data); },
      GConnectFlags(0));
  // Every load event before "finished" checks where the window is going. Only "finished" is logged
  // and reported to the observer.
  g_signal_connect_data(
      view->web, "load-changed", G_CALLBACK(+[](WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
        auto* target = static_cast<ViewTarget*>(data);
        auto state = target->state.lock();
        auto v = target->view.lock();
        if (!state || !v) return;
        const char* uri = webkit_web_view_get_uri(web);
        const std::string loaded = uri != nullptr ? uri : "";
        if (event != WEBKIT_LOAD_FINISHED) {
          // Our windows show our own pages only: a page elsewhere is stopped, and the window shows its own page
          // again.
          if (is_own_page(loaded) || loaded == "about:blank") return;
          log::warn("window", "stopped window {} from leaving the application's pages for {}", v->label,
                    url_for_display(loaded));
          // The stop takes effect now, and the reload of the home page runs on the next turn
          // instead of inside this signal.
          webkit_web_view_stop_loading(web);
          defer([weak = target->view, home = v->home] {
            if (auto view = weak.lock(); view && view->web != nullptr) webkit_web_view_load_uri(view->web, home.c_str());
          });
          return;
        }
        // Addresses are logged without query and fragment: those can carry codes and keys.
        log::info("window", "window {} loaded {}", v->label, url_for_display(loaded));
        if (state->load_observer) state->load_observer(v->label, loaded);
      }),
      new ViewTarget{state_, view}, [](gpointer data, GClosure*) { delete static_cast<ViewTarget*>(data); },
      GConnectFlags(0));

  // The window is registered before the load starts, so `has_window` and the signal handlers can
  // find it.
  st.views[spec.label] = view;
  webkit_web_view_load_uri(view->web, view->home.c_str());
  gtk_widget_show_all(view->window);
  return {};
}

// When a quit came first or no window is open, this returns the stored exit code without running
// the loop.
int Desktop::run() {
  if (!state_->quitting && !state_->views.empty()) g_main_loop_run(state_->loop);
  return state_->exit_code;
}

// The handler holds the raw Desktop pointer, and `~State` removes these sources. Each source stays
// installed; a repeated signal is ignored because `request_exit` does nothing once quitting.
void Desktop::exit_on_signals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    state_->signal_sources.push_back(g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          static_cast<Desktop*>(data)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        this));
  }
}

// The code is recorded before the windows are destroyed. For example, after `request_exit(3)`,
// `run` returns 3 even though destroying the last window quits the loop again. A second request is
// ignored, so the first code stands.
void Desktop::request_exit(int code) {
  post_to_main([weak = std::weak_ptr<State>(state_), code] {
    auto state = weak.lock();
    if (!state || state->quitting) return;
    state->exit_code = code;
    state->quitting = true;
    // Copied for the same reason as in the destructor: destroy handlers erase entries.
    auto views = state->views;
    for (auto& [label, view] : views) {
      if (view->window != nullptr) gtk_widget_destroy(view->window);
    }
    state->quit();
  });
}

// Sends the event to every window that still has a web view. The payload text is handed over as it
// is, as the `text` argument.
void Desktop::emit(std::string_view event, std::string payload_json) {
  post_to_main([weak = std::weak_ptr<State>(state_), event = std::string(event), payload = std::move(payload_json)] {
    auto state = weak.lock();
    if (!state) return;
    for (const auto& [label, view] : state->views) {
      if (view->web != nullptr) deliver(view->web, "event", 0, true, payload, event);
    }
  });
}

void Desktop::post(std::function<void()> work) { post_to_main(std::move(work)); }

namespace {

// `done` is moved out at the first response, so the destroy notify can tell whether it was ever
// called.
struct PendingDialog {
  AppHandle::DialogDone done;
  DialogButtons buttons;
};

// Maps a test's chosen answer to the GTK response that the dialog's handler will receive.
int response_for(DialogAnswer answer) {
  switch (answer) {
    case DialogAnswer::Ok: return GTK_RESPONSE_OK;
    case DialogAnswer::Cancel: return GTK_RESPONSE_CANCEL;
    case DialogAnswer::Yes: return GTK_RESPONSE_YES;
    case DialogAnswer::No: return GTK_RESPONSE_NO;
  }
  return GTK_RESPONSE_CANCEL;
}

// Any other response, such as closing the window, counts as the button set's refusal: Ok for Ok
// alone, Cancel for Ok/Cancel, and No for Yes/No.
DialogAnswer answer_for(int response, DialogButtons buttons) {
  switch (response) {
    case GTK_RESPONSE_OK: return DialogAnswer::Ok;
    case GTK_RESPONSE_YES: return DialogAnswer::Yes;
    case GTK_RESPONSE_NO: return DialogAnswer::No;
    case GTK_RESPONSE_CANCEL: return DialogAnswer::Cancel;
    default: break;  // closed without a button
  }
  switch (buttons) {
    case DialogButtons::Ok: return DialogAnswer::Ok;
    case DialogButtons::OkCancel: return DialogAnswer::Cancel;
    case DialogButtons::YesNo: return DialogAnswer::No;
  }
  return DialogAnswer::Cancel;
}

}  // namespace

// Opens a modal dialog over the "main" window when that window exists, and otherwise without a
// parent. After shutdown has begun, the dialog fails at once instead of opening.
void Desktop::show_message(MessageDialog dialog, AppHandle::DialogDone done) {
  post_to_main([weak = std::weak_ptr<State>(state_), dialog = std::move(dialog), done = std::move(done)]() mutable {
    auto state = weak.lock();
    if (!state || state->quitting) {
      done(fail("no window is open to show a dialog"));
      return;
    }
    GtkWindow* parent = nullptr;
    if (auto main = state->find("main"); main && main->window != nullptr) parent = GTK_WINDOW(main->window);
    // Error and warning kinds keep their icon. Otherwise, a lone Ok reads as information and any
    // choice reads as a question.
    const GtkMessageType type = dialog.kind == DialogKind::Error     ? GTK_MESSAGE_ERROR
                                : dialog.kind == DialogKind::Warning ? GTK_MESSAGE_WARNING
                                : dialog.buttons == DialogButtons::Ok ? GTK_MESSAGE_INFO
                                                                      : GTK_MESSAGE_QUESTION;
    const GtkButtonsType buttons = dialog.buttons == DialogButtons::Ok         ? GTK_BUTTONS_OK
                                   : dialog.buttons == DialogButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                                                               : GTK_BUTTONS_YES_NO;
    GtkWidget* widget =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               buttons, "%s", valid_utf8(dialog.message).c_str());
    gtk_window_set_title(GTK_WINDOW(widget), valid_utf8(dialog.title).c_str());
    g_signal_connect_data(
        widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* pending = static_cast<PendingDialog*>(data);
          if (pending->done) {
            auto done = std::move(pending->done);
            pending->done = nullptr;
            done(answer_for(response, pending->buttons));
          }
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new PendingDialog{std::move(done), dialog.buttons},
        [](gpointer data, GClosure*) {
          auto* pending = static_cast<PendingDialog*>(data);
          if (pending->done) pending->done(fail("the dialog closed with its window"));
          delete pending;
        },
        GConnectFlags(0));
    gtk_widget_show_all(widget);
    // The test's answer is computed now and pressed on the next turn. The extra reference keeps
    // the widget valid until then, and the visibility check skips a dialog that has already
    // closed.
    if (state->dialog_responder) {
      const int response = response_for(state->dialog_responder(dialog));
      g_object_ref(widget);
      defer([widget, response] {
        if (gtk_widget_get_visible(widget)) gtk_dialog_response(GTK_DIALOG(widget), response);
        g_object_unref(widget);
      });
    }
  });
}

void Desktop::set_dialog_responder(std::function<DialogAnswer(const MessageDialog&)> responder) {
  state_->dialog_responder = std::move(responder);
}

void Desktop::set_load_observer(std::function<void(const std::string&, const std::string&)> observer) {
  state_->load_observer = std::move(observer);
}

bool Desktop::has_window(const std::string& label) const { return state_->find(label) != nullptr; }

// For example, with a 200 ms limit and an idle loop, the 50 ms tick wakes the loop about four
// times, and it returns false at most about one tick after the deadline.
bool Desktop::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wakes at least every 50 ms so that the deadline is seen while the loop is idle.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // Each tick is destroyed after one iteration so that ticks never pile up on the context.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

// `script` is run as a function body with no arguments in the main world. The result comes back as
// JSON text, with "null" for `undefined`. An unknown or closed window fails at once.
void Desktop::evaluate(const std::string& label, const std::string& script,
                       std::function<void(Result<std::string>)> done) {
  auto view = state_->find(label);
  if (!view || view->web == nullptr) {
    done(fail("no window labelled " + label));
    return;
  }
  webkit_web_view_call_async_javascript_function(
      view->web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership of the boxed callback so that it is freed on both paths.
        std::unique_ptr<std::function<void(Result<std::string>)>> done(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string text = error != nullptr ? error->message : "the script failed";
          if (error != nullptr) g_error_free(error);
          (*done)(fail(text));
          return;
        }
        gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(text);
      },
      new std::function<void(Result<std::string>)>(std::move(done)));
}

// Captures only the visible region and writes it as a PNG. Capture errors and cairo write errors
// reach `done` as text.
void Desktop::snapshot(const std::string& label, std::filesystem::path png, std::function<void(Result<void>)> done) {
  auto view = state_->find(label);
  if (!view || view->web == nullptr) {
    done(fail("no window labelled " + label));
    return;
  }
  struct Pending {
    std::filesystem::path png;
    std::function<void(Result<void>)> done;
  };
  webkit_web_view_get_snapshot(
      view->web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface == nullptr) {
          std::string text = error != nullptr ? error->message : "no snapshot";
          if (error != nullptr) g_error_free(error);
          pending->done(fail(text));
          return;
        }
        const cairo_status_t status = cairo_surface_write_to_png(surface, pending->png.c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
          pending->done(fail(cairo_status_to_string(status)));
        } else {
          pending->done(Result<void>());
        }
      },
      new Pending{std::move(png), std::move(done)});
}

// Runs window operations by name for a page. Queries return a value, actions return null, and
// unknown names fail.
Result<json::Value> Desktop::window_command(const std::string& label, std::string_view command,
                                            const json::Value& args) {
  auto view = state_->find(label);
  if (!view || view->window == nullptr) return fail(fmt::format("no window labelled {}", label));
  GtkWindow* window = GTK_WINDOW(view->window);
  GdkWindow* gdk = gtk_widget_get_window(view->window);
  // The GDK state is read once, before any action, and only `is_minimized` uses it.
  const GdkWindowState flags = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
  std::weak_ptr<View> weak = view;
  // "close" goes through `gtk_window_close`, as a user's close does, while "destroy" destroys the
  // window directly. Both return null before the window goes.
  if (command == "close" || command == "destroy") {
    // After the answer: the call came from this window's own page.
    const bool destroy = command == "destroy";
    defer([weak, destroy] {
      auto v = weak.lock();
      if (!v || v->window == nullptr) return;
      if (destroy) {
        gtk_widget_destroy(v->window);
      } else {
        gtk_window_close(GTK_WINDOW(v->window));
      }
    });
    return json::Value();
  }
  if (command == "maximize") {
    gtk_window_maximize(window);
  } else if (command == "unmaximize") {
    gtk_window_unmaximize(window);
  } else if (command == "toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (command == "minimize") {
    gtk_window_iconify(window);
  } else if (command == "set_title") {
    // Needs an object argument such as {"value": "New title"}. A missing or non-string value
    // fails.
    const json::Value* value = args.is_object() ? args.find("value") : nullptr;
    if (value == nullptr || value->kind() != json::Kind::String) return fail("set_title needs a text \"value\"");
    gtk_window_set_title(window, valid_utf8(value->as_string()).c_str());
  } else if (command == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(view->window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    gint x = 0, y = 0;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    // Starts the drag with button 1 from the pointer's screen position. Without a pointer device,
    // the position stays 0,0.
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  } else if (command == "is_maximized") {
    return json::Value(static_cast<bool>(gtk_window_is_maximized(window)));
  } else if (command == "is_minimized") {
    return json::Value((flags & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (command == "is_visible") {
    return json::Value(static_cast<bool>(gtk_widget_is_visible(view->window)));
  } else if (command == "is_focused") {
    return json::Value(static_cast<bool>(gtk_window_is_active(window)));
  } else if (command == "title") {
    const char* title = gtk_window_get_title(window);
    return json::Value(std::string(title != nullptr ? title : ""));
  } else if (command == "inner_size") {
    gint w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    // Answers with the GTK window size as {"width": …, "height": …}.
    return json::Value::object({{"width", json::Value(w)}, {"height", json::Value(h)}});
  } else if (command == "scale_factor") {
    return json::Value(static_cast<int>(gtk_widget_get_scale_factor(view->window)));
  } else {
    // Unknown commands fail with the command's name in the message.
    return fail(fmt::format("window.{} is not supported", command));
  }
  return json::Value();
}

// Fields not given here keep the `WindowSpec` defaults: decorated, not centred, no minimum size.
Result<void> Desktop::create_window(const std::string& label, const std::string& path, const std::string& title,
                                    int width, int height) {
  WindowSpec spec;
  spec.label = label;
  spec.path = path;
  spec.title = title;
  spec.width = width;
  spec.height = height;
  return open_window(spec);
}

}  // namespace dk::platform
