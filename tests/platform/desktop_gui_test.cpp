// The window layer end to end: a real window and web view showing this test's own page, calls through the page's
// invoke, events, the log event, framed pages of another origin, dialogs and windows the page opens. Needs a
// display; without one the tests skip (CI runs them under Xvfb).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "../shell/shell_test_support.hpp"
#include "core/log.hpp"
#include "platform/desktop.hpp"
#include "platform/plugins.hpp"
#include "records/json_value.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "shell/log_sinks.hpp"
#include "framework/router.hpp"
#include "shell/shell_commands.hpp"

// The asset bundle the desktop serves its pages from. The tests load index.html from it and fetch
// scenario.js.
const dk::platform::AssetBundle& e2e_assets();

namespace dk::platform {
namespace {

using namespace std::chrono_literals;
using dk::testing::TempDir;

// Upper bound for every wait on the loop, so a condition that is never met fails the test instead
// of hanging it.
constexpr auto kPatience = 60s;
// Sent back as the content-security-policy header of served assets. The asset test checks that it
// returns verbatim, and 'unsafe-inline' lets the test page's inline script run.
constexpr const char* kTestPolicy = "default-src 'self' 'unsafe-inline'";

// The application as the page's commands see it: events go to the desktop.
class GuiApp : public dk::testing::FakeApp {
 public:
  using FakeApp::FakeApp;
  // Events are forwarded only once SetUp has attached the desktop; before that they are dropped.
  void emit(std::string_view event, std::string payload) override {
    if (desktop != nullptr) desktop->emit(event, std::move(payload));
  }
  void request_exit(int code) override {
    if (desktop != nullptr) desktop->request_exit(code);
  }
  // Stays null until Desktop::create succeeds in SetUp.
  Desktop* desktop = nullptr;
};

struct DesktopTest : ::testing::Test {
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // Skipping here leaves desktop null, and TearDown copes with that because reset on an empty
    // pointer does nothing.
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display: these tests run under Xvfb in CI";

    // The shell's commands come first, then the test-only commands that the page's scenario
    // invokes.
    register_shell_commands(router);
    router.add(command("e2e_echo_text", [](std::string text) -> Result<std::string> { return text; }, arg<std::string>("text")));
    router.add(async_command(
        "e2e_async_echo",
        [](std::string text) -> Task<Result<std::string>> {
          co_await sleep_for(5ms);
          co_return "async " + text;
        },
        arg<std::string>("text")));
    // The frame test expects marks to stay 0: no call from a framed page of another origin may
    // reach this handler.
    router.add(command("e2e_mark_call", [this]() -> Result<void> {
      ++marks;
      return {};
    }));
    router.add(command(
        "e2e_emit_event",
        [](AppHandle& app, std::string event, json::Value payload) -> Result<void> {
          app.emit(event, payload.dump());
          return {};
        },
        app_handle(), arg<std::string>("event"), arg<json::Value>("payload")));
    // The page sends its collected results here. Tests treat report being set as the sign that the
    // scenario has finished.
    router.add(command(
        "e2e_report",
        [this](json::Value results) -> Result<void> {
          report = std::move(results);
          return {};
        },
        arg<json::Value>("results")));
    // Holds its answer until release_held is set, polling every 5 ms, so a test can close the
    // window while this call is still pending.
    router.add(async_command(
        "e2e_held_back",
        [this]() -> Task<Result<std::string>> {
          held_started = true;
          while (!release_held) co_await sleep_for(5ms);
          held_answered = true;
          co_return std::string("late");
        }));

    DesktopOptions options;
    options.assets = &e2e_assets();
    options.content_security_policy = kTestPolicy;
    // Each call gets the app attached and its window label recorded before dispatch. The first
    // test checks that every recorded call came from "main".
    options.on_call = [this](const std::string& label, Call call) {
      call.app = &app;
      calls_from.push_back(label + " " + call.name);
      dispatch_call(label, std::move(call), *plugins, router);
    };
    auto made = Desktop::create(std::move(options));
    ASSERT_TRUE(made) << made.error();
    desktop = std::move(*made);
    app.desktop = desktop.get();
    // PluginHost needs both the app and the created desktop, so it can only be built after create
    // succeeds. on_call reaches it through the pointer at call time.
    plugins = std::make_unique<PluginHost>(app, nullptr, desktop.get());
    // Log files go to the temporary directory with console output off, so tests read log lines
    // through log::Capture.
    auto installed = Logging::install(app, dir.path() / "logs", {.console = false});
    ASSERT_TRUE(installed) << installed.error();
    logging = std::move(*installed);
  }

  void TearDown() override {
    // Logging is dropped first. The desktop is destroyed last because tasks still running until
    // Runtime::shutdown returns may emit into it.
    logging.reset();
    Runtime::shutdown();  // no task emits into the desktop after this
    desktop.reset();
  }

  // Pumps the desktop's event loop until done returns true or kPatience passes. It returns whether
  // done became true, so callbacks that set the awaited state run during the wait.
  bool wait(const std::function<bool()>& done) { return desktop->run_until(done, kPatience); }

  // The result is JSON text, so a string comes back quoted, for example "\"ES\"". If no answer
  // arrives in time, the expectation fails and a "no result" error is returned.
  Result<std::string> evaluate(const std::string& label, const std::string& script) {
    std::optional<Result<std::string>> out;
    desktop->evaluate(label, script, [&out](Result<std::string> r) { out = std::move(r); });
    EXPECT_TRUE(wait([&] { return out.has_value(); }));
    return out ? std::move(*out) : fail("no result");
  }

  // What the scenario of the test page has done so far.
  std::string progress() {
    // Gives a JSON pair of whether the bridge object exists and the page's progress marker, used
    // only in failure messages.
    auto p = evaluate("main", "return JSON.stringify([window.dravenkol !== undefined, window.progress]);");
    return p ? *p : p.error();
  }

  bool load_main() {
    if (!desktop->open_window({.label = "main", .title = "e2e", .path = "index.html", .width = 800, .height = 600})) {
      return false;
    }
    // Completion is seen through the load observer, so observe_loads must be called before this.
    return wait([&] { return loaded.count("main") != 0; });
  }

  void observe_loads() {
    desktop->set_load_observer([this](const std::string& label, const std::string& uri) { loaded[label] = uri; });
  }

  TempDir dir;
  GuiApp app{dir.path()};
  CommandRouter router;
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<PluginHost> plugins;
  std::unique_ptr<Logging> logging;
  std::map<std::string, std::string> loaded;
  std::vector<std::string> calls_from;
  std::optional<json::Value> report;
  std::atomic<int> marks{0};
  std::atomic<bool> held_started{false}, release_held{false}, held_answered{false};
};

// Walks a dotted path such as "frame.origin" by looking up "frame" and then "origin", and returns
// the JSON text of the value found. A missing key gives a marker naming the whole path, so the
// failed EXPECT_EQ shows which one was absent.
std::string field(const json::Value& v, std::string_view path) {
  const json::Value* cur = &v;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    cur = cur->find(rest.substr(0, dot));
    if (cur == nullptr) return "<missing " + std::string(path) + ">";
    // When no dot remains, dot is npos and the lookup above already took the whole rest, so rest
    // is emptied to end the loop.
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return cur->dump();
}

TEST_F(DesktopTest, ThePageCallsCommandsReceivesEventsAndFramesAreRefused) {
  log::Capture capture;
  observe_loads();
  ASSERT_TRUE(load_main());
  EXPECT_EQ(loaded["main"], "dravenkol://localhost/index.html");
  // On timeout the message shows how far the page got, the captured log and how many calls
  // arrived.
  ASSERT_TRUE(wait([&] { return report.has_value(); })) << "the page never reported: " << progress() << "\n"
                                                      << capture.text() << "calls: " << calls_from.size();
  const json::Value& r = *report;

  EXPECT_EQ(field(r, "apiPresent"), "true");
  // The sync echo must come back byte for byte through JSON, with the embedded quotes escaped and
  // the raw non-ASCII bytes kept.
  EXPECT_EQ(field(r, "echo"), "{\"ok\":true,\"value\":\"h\xC3\xA9llo \\\"quoted\\\" \xE2\x80\xA8 line\"}")
      << "answer of a sync command";
  EXPECT_EQ(field(r, "asyncEcho"), R"({"ok":true,"value":"async later"})") << "answer of an async command";
  EXPECT_EQ(field(r, "unknown"), R"({"error":"Command nope_nope_x not found","ok":false})");
  EXPECT_EQ(field(r, "missingKey"),
            R"({"error":"invalid args `text` for command `e2e_echo_text`: command e2e_echo_text missing required key text","ok":false})");
  EXPECT_EQ(field(r, "pluginVersion"), R"({"ok":true,"value":"0.2.5"})");
  EXPECT_EQ(field(r, "dialogPlugin"), R"({"error":"dialog.message not allowed on window main","ok":false})");
  EXPECT_EQ(field(r, "events"), R"([{"event":"e2e-event","payload":{"n":1,"s":"x"}}])") << "one listener left";

  EXPECT_EQ(field(r, "log.level"), "4");
  // The page's log call becomes an ordinary log line: a bracketed prefix, then source, level and
  // text.
  const std::string line = r.find("log")->find("message")->as_string();
  EXPECT_TRUE(line.starts_with("[")) << line;
  EXPECT_TRUE(line.ends_with("][webview][WARN] from the page")) << line;

  // The framed page of another origin gets no invoke, no handler and no access to its parent, and
  // its origin reads as "null".
  EXPECT_EQ(field(r, "frame.hasInvoke"), "false");
  EXPECT_EQ(field(r, "frame.hasHandler"), "false");
  EXPECT_EQ(field(r, "frame.reachedParent"), "false");
  EXPECT_EQ(field(r, "frame.origin"), "\"null\"");
  // A call made after the frame still succeeds, so refusing the frame did not break the page's own
  // bridge.
  EXPECT_EQ(field(r, "afterFrame"), R"({"ok":true,"value":"after the frame"})");
  EXPECT_EQ(marks.load(), 0) << "no call from the frame reached the router";
  EXPECT_NE(capture.text().find("[bridge][WARN] refused the call of e2e_mark_call from a frame of window main"),
            std::string::npos)
      << capture.text();
  for (const auto& c : calls_from) EXPECT_TRUE(c.starts_with("main ")) << c;
}

TEST_F(DesktopTest, TheWindowDoesNotLeaveOurPages) {
  log::Capture capture;
  observe_loads();
  ASSERT_TRUE(load_main());
  ASSERT_TRUE(wait([&] { return report.has_value(); }));
  struct Away {
    const char* address;
    const char* logged;  // without query and fragment: they can carry codes and keys
  };
  // Three departures: the same scheme with another host, a web origin, and a local address whose
  // query and fragment must not reach the log.
  for (const Away away : {Away{"dravenkol://elsewhere/index.html", "dravenkol://elsewhere/index.html"},
                          Away{"https://example.com/", "https://example.com/"},
                          Away{"http://127.0.0.1:59999/away?code=SECRET-CODE#token=SECRET-TOKEN",
                               "http://127.0.0.1:59999/away"}}) {
    // Cleared before each navigation so the wait below sees the page report again once the window
    // is back on its own page.
    report.reset();
    ASSERT_TRUE(evaluate("main", std::string("window.location.href = '") + away.address + "'; return 1;"));
    const std::string line = std::string("stopped window main from leaving the application's pages for ") +
                             away.logged + "\n";
    ASSERT_TRUE(wait([&] { return capture.text().find(line) != std::string::npos; })) << capture.text();
    ASSERT_TRUE(wait([&] { return report.has_value(); })) << "the window's own page runs again";
  }
  // No part of the secret query or fragment was written anywhere in the captured log.
  EXPECT_EQ(capture.text().find("SECRET"), std::string::npos) << capture.text();
  auto where = evaluate("main", "return window.location.href;");
  ASSERT_TRUE(where) << where.error();
  EXPECT_EQ(*where, "\"dravenkol://localhost/index.html\"");
  auto still = evaluate("main", "return await window.dravenkol.invoke('e2e_echo_text', { text: 'still here' });");
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(*still, "\"still here\"");
  EXPECT_EQ(marks.load(), 0);
}

TEST_F(DesktopTest, AnAnswerAfterTheWindowHasGoneDoesNothing) {
  observe_loads();
  ASSERT_TRUE(load_main());
  ASSERT_TRUE(wait([&] { return report.has_value(); }));
  // The script returns at once while the held call stays pending on the runtime.
  ASSERT_TRUE(evaluate("main", "window.dravenkol.invoke('e2e_held_back', {}); return 1;"));
  ASSERT_TRUE(wait([&] { return held_started.load(); }));
  // The close runs on a later turn of the loop, which under load may come before the script's own answer: that
  // answer may then be "the view has gone", so only the window's going is awaited.
  desktop->evaluate("main", "window.dravenkol.invoke('plugin:window|close', {}); return 1;", [](Result<std::string>) {});
  ASSERT_TRUE(wait([&] { return !desktop->has_window("main"); }));
  release_held = true;
  // The handler has answered after its window was closed; the answer still has to travel through
  // the loop.
  ASSERT_TRUE(wait([&] { return held_answered.load(); }));
  // Let the answer reach the loop: there is no view for it any more.
  int turns = 0;
  // Pumps about 20 more turns, or at most 5 s, so the late answer is delivered to a window that no
  // longer exists.
  desktop->run_until([&] { return ++turns > 20; }, 5s);
  EXPECT_FALSE(desktop->has_window("main"));
}

TEST_F(DesktopTest, PageWindowsOpenUnderTheirLabels) {
  observe_loads();
  ASSERT_TRUE(load_main());
  ASSERT_TRUE(wait([&] { return report.has_value(); }));
  auto made = evaluate("main",
                       "return await window.dravenkol.invoke('plugin:webview|create_webview_window',"
                       " { options: { label: 'chart-ES', url: 'index.html', title: 'ES' } });");
  ASSERT_TRUE(made) << made.error();
  // The new window's own load, seen under its label, shows that the label given in the options was
  // used.
  ASSERT_TRUE(wait([&] { return loaded.count("chart-ES") != 0; }));
  auto title = evaluate("chart-ES", "return await window.dravenkol.invoke('plugin:window|title', {});");
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "\"ES\"");
  auto renamed = evaluate("chart-ES",
                          "await window.dravenkol.invoke('plugin:window|set_title', { value: 'ES 5m' });"
                          " return await window.dravenkol.invoke('plugin:window|title', {});");
  EXPECT_EQ(*renamed, "\"ES 5m\"");
  // A page window whose address lies outside the application's pages is refused, and no window is
  // made.
  auto refused = evaluate("main",
                          "try { await window.dravenkol.invoke('plugin:webview|create_webview_window',"
                          " { label: 'chart-x', url: 'https://evil.example/' }); return 'made'; }"
                          " catch (e) { return String(e); }");
  EXPECT_EQ(*refused, "\"a page window may only show the application's own pages\"");
  EXPECT_FALSE(desktop->has_window("chart-x"));
  // Reusing the label of a window that exists is refused with its own message.
  auto twice = evaluate("main",
                        "try { await window.dravenkol.invoke('plugin:webview|create_webview_window',"
                        " { label: 'chart-ES' }); return 'made'; } catch (e) { return String(e); }");
  EXPECT_EQ(*twice, "\"a window labelled chart-ES already exists\"");
}

TEST_F(DesktopTest, DialogsAreAnsweredThroughTheScriptedResponder) {
  observe_loads();
  ASSERT_TRUE(load_main());
  std::vector<std::string> seen;
  // Stands in for the user: it answers Yes to YesNo dialogs and Cancel to any other, and records
  // each dialog's title and message.
  desktop->set_dialog_responder([&seen](const MessageDialog& d) {
    seen.push_back(d.title + ": " + d.message);
    return d.buttons == DialogButtons::YesNo ? DialogAnswer::Yes : DialogAnswer::Cancel;
  });
  struct Case {
    DialogButtons buttons;
    DialogAnswer expected;
  };
  for (const Case& c : {Case{DialogButtons::YesNo, DialogAnswer::Yes}, Case{DialogButtons::OkCancel, DialogAnswer::Cancel}}) {
    std::optional<Result<DialogAnswer>> answer;
    // From a runtime thread, as an order confirmation would ask.
    post([&] {
      desktop->show_message({"Confirm order", "Buy 1 ES at market? 100%", DialogKind::Warning, c.buttons},
                            [&answer](Result<DialogAnswer> a) { answer = std::move(a); });
    });
    ASSERT_TRUE(wait([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer) << answer->error();
    EXPECT_EQ(**answer, c.expected);
  }
  // Both dialogs reached the responder with title and message intact, "%" included.
  EXPECT_EQ(seen, (std::vector<std::string>(2, "Confirm order: Buy 1 ES at market? 100%")));
}

TEST_F(DesktopTest, ExitRequestEndsTheLoopWithItsCode) {
  observe_loads();
  ASSERT_TRUE(load_main());
  // The script returns before the exit is acted on; the exit takes effect only when run drives the
  // loop.
  ASSERT_TRUE(evaluate("main", "window.dravenkol.invoke('plugin:process|exit', { code: 3 }); return 1;"));
  // run returns the code passed to exit, and by then the window has been closed.
  EXPECT_EQ(desktop->run(), 3);
  EXPECT_FALSE(desktop->has_window("main"));
}

TEST_F(DesktopTest, TheWindowsPageIsOurAssetWithItsPolicy) {
  observe_loads();
  ASSERT_TRUE(load_main());
  auto fetched = evaluate("main",
                          "const r = await fetch('dravenkol://localhost/scenario.js');"
                          " return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')];");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(*fetched, std::string("[200,\"text/javascript\",\"") + kTestPolicy + "\"]");
  auto missing = evaluate("main", "const r = await fetch('dravenkol://localhost/nothing.js'); return r.status;");
  ASSERT_TRUE(missing) << missing.error();
  // A missing asset is answered with status 404, so the fetch itself succeeds.
  EXPECT_EQ(*missing, "404");
}

TEST_F(DesktopTest, ASnapshotOfThePageIsAPngOfTheWindowsSize) {
  observe_loads();
  ASSERT_TRUE(load_main());
  ASSERT_TRUE(wait([&] { return report.has_value(); }));
  const auto png = dir.path() / "main.png";
  std::optional<Result<void>> done;
  desktop->snapshot("main", png, [&done](Result<void> r) { done = std::move(r); });
  ASSERT_TRUE(wait([&] { return done.has_value(); }));
  ASSERT_TRUE(*done) << done->error();
  const std::string bytes = dk::testing::read_file(png);
  // At least 24 bytes are needed to read the width at offset 16 and the height at offset 20.
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Reads four bytes from `at` as a big-endian unsigned integer, the way PNG stores its header
  // fields.
  auto be32 = [&bytes](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  // The IHDR width and height follow the 8-byte signature, the 4-byte chunk length and the 4-byte
  // chunk type. They must equal the 800 by 600 that load_main opened the window with.
  EXPECT_EQ(be32(16), 800u);
  EXPECT_EQ(be32(20), 600u);
}

}  // namespace
}  // namespace dk::platform
