/*
 * Checks the gatekeeping of calls from the web page to native code: which caller frames pass,
 * which messages parse, how assets get MIME types and a content security policy with inline-script
 * hashes, and which plug-in commands and window labels are allowed. The Dispatch fixture sends
 * calls through dispatch_call with a PluginHost and a CommandRouter. Fakes record every window
 * command, window creation, exit and restart, so each test can show which side answered and what
 * reached the host.
 */
#include <gtest/gtest.h>

#include "../shell/shell_test_support.hpp"
#include "platform/assets.hpp"
#include "platform/bridge_message.hpp"
#include "platform/plugins.hpp"
#include "runtime/runtime.hpp"

namespace dk::platform {
namespace {

using dk::testing::TempDir;

// Only from_self, origin and href vary between cases; the id, name and args are fixed.
BridgeMessage message(bool from_self, std::string origin, std::string href) {
  BridgeMessage m;
  m.id = 7;
  m.name = "log_event";
  m.args = "{}";
  m.from_self = from_self;
  m.origin = std::move(origin);
  m.href = std::move(href);
  return m;
}

// A message is accepted only when it comes from the top frame, its origin is exactly the app's
// own, and the view is still on the app's page. The frame check comes first, so a frame claiming
// the app's origin is still refused as a frame. An href alone, a look-alike host or a view that
// moved on gets RefuseOrigin.
TEST(BridgeMessage, OnlyTheTopFrameOfOurOwnPage) {
  struct Case {
    const char* what;
    BridgeMessage m;
    const char* view_uri;
    BridgeVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"own page", message(true, "dravenkol://localhost", "dravenkol://localhost/index.html"),
       "dravenkol://localhost/index.html", BridgeVerdict::Accept},
      {"framed page", message(false, "null", "dravenkol://localhost/index.html"), "dravenkol://localhost/index.html",
       BridgeVerdict::RefuseFrame},
      {"framed page claiming our origin", message(false, "dravenkol://localhost", "dravenkol://localhost/index.html"),
       "dravenkol://localhost/index.html", BridgeVerdict::RefuseFrame},
      {"top frame elsewhere", message(true, "https://evil.example", "https://evil.example/"),
       "https://evil.example/", BridgeVerdict::RefuseOrigin},
      {"other host of our scheme", message(true, "dravenkol://elsewhere", "dravenkol://elsewhere/x"),
       "dravenkol://elsewhere/x", BridgeVerdict::RefuseOrigin},
      {"look-alike host", message(true, "dravenkol://localhost.evil", "dravenkol://localhost.evil/"),
       "dravenkol://localhost.evil/", BridgeVerdict::RefuseOrigin},
      {"view moved on", message(true, "dravenkol://localhost", "dravenkol://localhost/index.html"),
       "https://evil.example/", BridgeVerdict::RefuseOrigin},
      {"page says ours, origin does not", message(true, "null", "dravenkol://localhost/index.html"),
       "dravenkol://localhost/index.html", BridgeVerdict::RefuseOrigin},
  };
  for (const auto& c : cases) EXPECT_EQ(check_bridge_caller(c.m, c.view_uri), c.verdict) << c.what;
}

// The id must be an integer (not a string or 1.5), the name must be a string, and args must be a
// string holding JSON rather than an object; a missing field fails the parse.
TEST(BridgeMessage, ParsesOnlyWellFormedCalls) {
  auto m = parse_bridge_message(
      R"({"id":12,"name":"save_snapshot","args":"{\"a\":1}","fromSelf":true,"origin":"dravenkol://localhost","href":"dravenkol://localhost/"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->id, 12);
  EXPECT_EQ(m->name, "save_snapshot");
  EXPECT_EQ(m->args, "{\"a\":1}");
  EXPECT_TRUE(m->from_self);
  for (const char* bad : {"", "[]", "{\"id\":1}", R"({"id":"1","name":"x","args":"{}"})",
                          R"({"id":1.5,"name":"x","args":"{}"})", R"({"id":1,"name":2,"args":"{}"})",
                          R"({"id":1,"name":"x","args":{}})"}) {
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
  }
  // A fromSelf that is not a real boolean does not fail the parse; it counts as false.
  auto lying = parse_bridge_message(R"({"id":1,"name":"x","args":"{}","fromSelf":"true"})");
  ASSERT_TRUE(lying);
  EXPECT_FALSE(lying->from_self) << "only a real boolean counts";
}

TEST(Assets, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension matches without regard to case ("app.JS"), a dot in a folder name is not an
  // extension, and anything unknown or missing falls back to application/octet-stream.
  for (const Case& c : {Case{"index.html", "text/html"}, Case{"js/app.JS", "text/javascript"},
                        Case{"assets/app.css", "text/css"}, Case{"i/logo.svg", "image/svg+xml"},
                        Case{"f/inter.woff2", "font/woff2"}, Case{"m/model.wasm", "application/wasm"},
                        Case{"data.json", "application/json"}, Case{"noext", "application/octet-stream"},
                        Case{"dir.v2/noext", "application/octet-stream"}, Case{"x.unknown", "application/octet-stream"}}) {
    EXPECT_EQ(mime_type(c.path), c.type) << c.path;
  }
}

TEST(Assets, PolicyCarriesTheInlineStartUpScriptHash) {
  // SHA-256 of the empty text.
  EXPECT_EQ(inline_script_hashes("<html><script></script></html>"),
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // Only one hash comes out for two tags: the tag with src has no inline body, and tag names match
  // without regard to case.
  EXPECT_EQ(inline_script_hashes(R"(<script src="app.js"></script><SCRIPT type="module">abc</SCRIPT>)"),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  static const Asset kAssets[] = {{"index.html", "<script></script>"}};
  const AssetBundle bundle{kAssets, 1};
  // The policy is built from the bundle, and the hash of index.html's inline script follows the
  // fixed keywords of script-src.
  const std::string csp = content_security_policy(bundle);
  EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval' "
                              "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=' "))
      << csp;
  for (const char* part : {"; style-src 'self' 'unsafe-inline';", "; img-src 'self' data: blob: https://",
                           "; font-src 'self' data:;", "; connect-src 'self' ipc: dravenkol://localhost https://",
                           "; worker-src 'self' blob:;", "; frame-src 'self' https://", "; object-src 'none';",
                           "; base-uri 'self'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  }
  // Every host source is https, so "http:" must not appear anywhere, including in connect-src.
  EXPECT_EQ(csp.find("http:"), std::string::npos) << "every host source is https";
  // find matches the exact stored name and returns a pointer into the asset array; a leading slash
  // is not stripped, so "/index.html" finds nothing.
  EXPECT_EQ(bundle.find("index.html"), &kAssets[0]);
  EXPECT_EQ(bundle.find("/index.html"), nullptr);
}

TEST(PluginNames, FormAndPermissions) {
  // The form is "plugin:<plugin>|<command>", and both the prefix and the "|" are required.
  auto n = parse_plugin_name("plugin:updater|check");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->plugin, "updater");
  EXPECT_EQ(n->command, "check");
  EXPECT_FALSE(parse_plugin_name("plugin:updater"));
  EXPECT_FALSE(parse_plugin_name("updater|check"));

  for (const char* granted : {"plugin:window|close", "plugin:window|start_dragging", "plugin:webview|create_webview_window",
                              "plugin:process|exit", "plugin:process|restart", "plugin:updater|download_and_install",
                              "plugin:app|version", "plugin:window|is_maximized"}) {
    EXPECT_TRUE(command_granted(*parse_plugin_name(granted))) << granted;
  }
  for (const char* refused : {"plugin:dialog|message", "plugin:dialog|ask", "plugin:log|log", "plugin:window|set_size",
                              "plugin:window|set_always_on_top", "plugin:fs|read_file", "plugin:shell|open"}) {
    EXPECT_FALSE(command_granted(*parse_plugin_name(refused))) << refused;
  }
  // The capability check is case-sensitive and accepts "main", "indicator-editor" or any "chart-"
  // label, even one with nothing after the dash.
  for (const char* label : {"main", "indicator-editor", "chart-ES", "chart-"}) EXPECT_TRUE(window_has_capability(label));
  for (const char* label : {"", "settings", "Main", "xchart-ES"}) EXPECT_FALSE(window_has_capability(label)) << label;
  // valid_window_label is stricter than the capability check: it refuses "main" and a bare
  // "chart-". Letters, digits, ':', '/' and '.' pass in the suffix, while spaces, angle brackets
  // and non-ASCII bytes do not.
  for (const char* label : {"indicator-editor", "chart-ES", "chart-crypto:BTC/USD", "chart-stock:BRK.B"}) {
    EXPECT_TRUE(valid_window_label(label)) << label;
  }
  for (const char* label : {"main", "chart-", "chart-a b", "chart-<x>", "settings", "chart-\xC3\xA9"}) {
    EXPECT_FALSE(valid_window_label(label)) << label;
  }
}

// Records each command as "label:command" and each creation as "label path title WxH", and always
// succeeds.
class RecordingWindows : public WindowControl {
 public:
  Result<json::Value> window_command(const std::string& label, std::string_view command, const json::Value&) override {
    commands.push_back(label + ":" + std::string(command));
    return json::Value();
  }
  Result<void> create_window(const std::string& label, const std::string& path, const std::string& title, int width,
                             int height) override {
    created.push_back(fmt::format("{} {} {} {}x{}", label, path, title, width, height));
    return {};
  }
  std::vector<std::string> commands;
  std::vector<std::string> created;
};

// A restart pushes -1000 into the same list as the exit codes, so one vector shows the order of
// exits and restarts.
class ExitApp : public dk::testing::FakeApp {
 public:
  using FakeApp::FakeApp;
  void request_exit(int code) override { exits.push_back(code); }
  void request_restart() override { exits.push_back(-1000); }
  std::vector<int> exits;
};

struct Dispatch : ::testing::Test {
  Dispatch() {
    // A router entry whose name has the plug-in form: the bridge must never hand such a call to the router.
    router.add(command("plugin:app|version", [this]() -> Result<std::string> {
      ++router_runs;
      return std::string("from the router");
    }));
    router.add(command("kraken_status", []() -> Result<bool> { return true; }));
  }
  ~Dispatch() override { Runtime::shutdown(); }

  // The responder writes into a local, so this relies on dispatch_call answering before it
  // returns; otherwise "<no answer>" comes back. args must be valid JSON, because the parse result
  // is dereferenced unchecked.
  std::pair<bool, std::string> call(const std::string& label, const std::string& name, std::string args = "{}") {
    std::pair<bool, std::string> answer{false, "<no answer>"};
    Call c;
    c.name = name;
    c.payload = *json::Value::parse(args);
    c.app = &app;
    c.responder = Responder([&answer](bool ok, std::string text) { answer = {ok, std::move(text)}; });
    dispatch_call(label, std::move(c), host, router);
    return answer;
  }

  TempDir dir;
  // Members are built in declaration order, so dir exists before app takes its path, and app and
  // windows exist before host receives them.
  ExitApp app{dir.path()};
  RecordingWindows windows;
  PluginHost host{app, nullptr, &windows};
  CommandRouter router;
  int router_runs = 0;
};

TEST_F(Dispatch, PluginNamesNeverReachTheRouter) {
  // The host answers with the version as a JSON string, and the router entry of the same name
  // never runs.
  EXPECT_EQ(call("main", "plugin:app|version"), std::make_pair(true, std::string("\"0.2.5\"")));
  EXPECT_EQ(router_runs, 0);
  EXPECT_EQ(call("main", "kraken_status"), std::make_pair(true, std::string("true")));
  EXPECT_EQ(call("main", "nope_nope_x"), std::make_pair(false, std::string("Command nope_nope_x not found")));
  // A name with the plug-in prefix but no "|" is not a plug-in call; it ends up "not found" like
  // any unknown name.
  EXPECT_EQ(call("main", "plugin:nothing"), std::make_pair(false, std::string("Command plugin:nothing not found")));
}

// Refusals read "<plugin>.<command> not allowed on window <label>". The window capability is
// checked as well as the command, so "settings" is refused even for window.close.
TEST_F(Dispatch, RefusedOutsideThePermissions) {
  EXPECT_EQ(call("main", "plugin:dialog|message", R"({"message":"hi"})"),
            std::make_pair(false, std::string("dialog.message not allowed on window main")));
  EXPECT_EQ(call("main", "plugin:log|log"), std::make_pair(false, std::string("log.log not allowed on window main")));
  EXPECT_EQ(call("settings", "plugin:window|close"),
            std::make_pair(false, std::string("window.close not allowed on window settings")));
  EXPECT_EQ(call("chart-ES", "plugin:fs|read_file"),
            std::make_pair(false, std::string("fs.read_file not allowed on window chart-ES")));
  EXPECT_TRUE(windows.commands.empty());
  EXPECT_TRUE(app.exits.empty());
}

TEST_F(Dispatch, WindowAndProcessCommands) {
  EXPECT_TRUE(call("chart-ES", "plugin:window|maximize").first);
  // A label in the args targets another window, so "main" closes "chart-ES".
  EXPECT_TRUE(call("main", "plugin:window|close", R"({"label":"chart-ES"})").first);
  EXPECT_EQ(windows.commands, (std::vector<std::string>{"chart-ES:maximize", "chart-ES:close"}));

  // Options may be nested under "options" or given at the top level. Without a url the page is
  // index.html, and the size depends on the label: 1100x720 for a chart and 560x440 for the
  // indicator editor.
  EXPECT_TRUE(call("main", "plugin:webview|create_webview_window",
                   R"({"options":{"label":"chart-ES","url":"index.html#/chart/ES","title":"ES"}})")
                  .first);
  EXPECT_TRUE(call("main", "plugin:webview|create_webview_window", R"({"label":"indicator-editor"})").first);
  EXPECT_EQ(windows.created, (std::vector<std::string>{"chart-ES index.html#/chart/ES ES 1100x720",
                                                       "indicator-editor index.html dravenkol 560x440"}));
  // An invalid label, an external URL, a path climbing out of the folder, a protocol-relative URL
  // and a javascript: URL are all refused, and none of them creates a window.
  for (const char* bad : {R"({"label":"settings"})", R"({"label":"chart-ES","url":"https://evil.example/"})",
                          R"({"label":"chart-ES","url":"../../etc/passwd"})", R"({"label":"chart-ES","url":"//evil"})",
                          R"x({"label":"chart-ES","url":"javascript:alert(1)"})x"}) {
    EXPECT_FALSE(call("main", "plugin:webview|create_webview_window", bad).first) << bad;
  }
  EXPECT_EQ(windows.created.size(), 2u);

  // An exit answers with JSON null and passes its code to the app; a restart comes after it in the
  // same list.
  EXPECT_EQ(call("main", "plugin:process|exit", R"({"code":3})"), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(call("main", "plugin:process|restart").first);
  EXPECT_EQ(app.exits, (std::vector<int>{3, -1000}));
}

TEST_F(Dispatch, PathsAndAnUnconfiguredUpdater) {
  // "AppLog" resolves to the app's log folder as a JSON string, while an unknown directory name is
  // refused with "unknown path".
  EXPECT_EQ(call("main", "plugin:path|resolve_directory", R"({"directory":"AppLog"})"),
            std::make_pair(true, json::Value(app.folders[Folder::Log].string()).dump()));
  EXPECT_EQ(call("main", "plugin:path|resolve_directory", R"({"directory":"Home"})"),
            std::make_pair(false, std::string("unknown path")));
  // With no updater set up, the updater command fails with a text instead of running.
  EXPECT_EQ(call("main", "plugin:updater|check"), std::make_pair(false, std::string("the updater is not configured")));
}

}  // namespace
}  // namespace dk::platform
