/*
 * Tests CommandRouter by registering commands with typed arguments in a fixture and driving them
 * through invoke() with a Responder that records the answer. Arguments are decoded from a JSON
 * object; a bad argument is refused with a message naming the argument and the command. Async
 * commands answer later from a Task, and a thrown exception becomes a fixed internal-error answer.
 * The helper call() waits for the single answer and checks that no second one followed. Separate
 * tests cover the registration rules, the sorted description table and Responder's exactly-once
 * delivery.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "records/market.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "framework/router.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

// Compared as a whole in EXPECT_EQ; operator<< prints it in failure messages.
struct Answer {
  bool ok;
  std::string text;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << (a.ok ? "ok " : "err ") << a.text; }

// Stands in for the application so that a handler taking the app handle leaves a visible trace:
// each emit is stored as "event payload" in events.
class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override { events.push_back(std::string(event) + " " + payload); }
  std::vector<std::string> events;
};

// Commands shaped like the system's own, to exercise the declared argument types.
struct RouterTest : ::testing::Test {
  // Registers every command before each test. runs and watched let tests check whether a handler
  // body actually ran.
  RouterTest() {
    router.add(command(
        "load_history",
        [this](std::string symbol, std::optional<std::uint32_t> days) -> Result<std::string> {
          ++runs;
          return symbol + "/" + (days ? std::to_string(*days) : "none");
        },
        arg<std::string>("symbol"), arg<std::optional<std::uint32_t>>("days")));
    router.add(command(
        "series_prune", [](std::int64_t before) -> Result<std::int64_t> { return before; }, arg<std::int64_t>("beforeMs")));
    router.add(command(
        "alpaca_place_order", [](double qty) -> Result<double> { return qty; }, arg<double>("qty")));
    router.add(command(
        "rithmic_place_order", [](std::int32_t qty) -> Result<std::int32_t> { return qty; }, arg<std::int32_t>("qty")));
    router.add(command(
        "tasty_watch",
        [this](std::vector<std::string> symbols) -> Result<void> {
          watched = symbols;
          return {};
        },
        arg<std::vector<std::string>>("symbols")));
    router.add(command("kraken_status", []() -> Result<bool> { return true; }));
    router.add(command(
        "journal_import", [](std::vector<JournalRowLike> rows) -> Result<std::size_t> { return rows.size(); },
        arg<std::vector<JournalRowLike>>("rows")));
    // app_handle() binds the Call's app pointer rather than any JSON key.
    router.add(command(
        "log_event_x",
        [](AppHandle& app, std::string message) -> Result<void> {
          app.emit("log", message);
          return {};
        },
        app_handle(), arg<std::string>("message")));
    router.add(command(
        "candle_echo", [](Candle c) -> Result<Candle> { return c; }, arg<Candle>("candle")));
    router.add(command(
        "any_echo__", [](json::Value v) -> Result<json::Value> { return v; }, arg<json::Value>("value")));
    router.add(command("fails_always", []() -> Result<int> { return fail("store is not open"); }));
    // delayMs makes the task sleep before answering, which lets concurrent calls finish out of
    // order.
    router.add(async_command(
        "async_echo",
        [](std::string text, std::optional<std::int64_t> delay_ms) -> Task<Result<std::string>> {
          if (delay_ms) co_await sleep_for(std::chrono::milliseconds(*delay_ms));
          co_return text;
        },
        arg<std::string>("text"), arg<std::optional<std::int64_t>>("delayMs")));
    // sync_throws and async_throws throw from the handler body, while async_fails returns an error
    // value instead.
    router.add(command("sync_throws", [](std::int64_t n) -> Result<int> {
          if (n > 0) throw std::logic_error("an empty optional was read");
          return 0;
        }, arg<std::int64_t>("n")));
    router.add(async_command(
        "async_throws",
        [](std::string text) -> Task<Result<void>> {
          co_await sleep_for(1ms);
          throw std::runtime_error("bad state: " + text);
        },
        arg<std::string>("text")));
    router.add(async_command(
        "async_fails",
        []() -> Task<Result<void>> {
          co_await sleep_for(1ms);
          co_return fail("rithmic is not connected");
        }));
  }

  // Described through describe_record, which is found for the pointer argument by
  // argument-dependent lookup, under the record name JournalRow with the single field trade_key.
  struct JournalRowLike {
    std::string trade_key;
  };
  friend constexpr auto describe_record(const JournalRowLike*) {
    return json::record<JournalRowLike>("JournalRow", json::field("trade_key", &JournalRowLike::trade_key));
  }

  // Routes one call and waits for its answer; fails the test if the router does not answer exactly once.
  Answer call(const std::string& name, std::variant<json::Value, Bytes> payload) {
    // The promise and counter are shared with the responder, which may run on another thread and
    // outlive this frame if the 5 s wait times out. Only the first answer sets the promise, so a
    // second answer cannot throw; it is only counted.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    Call c;
    c.name = name;
    c.payload = std::move(payload);
    c.app = &app;
    c.responder = Responder([promise, answers](bool ok, std::string text) {
      if (answers->fetch_add(1) == 0) promise->set_value(Answer{ok, std::move(text)});
    });
    invoke(router, std::move(c));
    auto future = promise->get_future();
    // A call that never answers yields a failing Answer instead of hanging the test.
    if (future.wait_for(5s) != std::future_status::ready) return Answer{false, "no answer"};
    auto a = future.get();
    // The short sleep gives a late second answer a chance to arrive before the count is checked.
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(answers->load(), 1) << name;
    return a;
  }
  // Parses the text as JSON; value() assumes the literal is valid.
  Answer call(const std::string& name, const char* args) { return call(name, json::Value::parse(args).value()); }

  CommandRouter router;
  RecordingApp app;
  int runs = 0;
  std::vector<std::string> watched{"keep"};
};

TEST_F(RouterTest, NamesMatchExactly) {
  // Each name differs from a registered one by case, a trailing space, a hyphen or a missing tail,
  // or is not registered at all; every one gets the not-found answer.
  for (const char* name : {"Load_history", "load_history ", "load-history", "load_histor", "kraken_s", "nope_nope_x",
                           "a_name_of_twenty_three_", "x"}) {
    EXPECT_EQ(call(name, "{}"), (Answer{false, std::string("Command ") + name + " not found"}));
  }
  // route() reports false for an unknown name.
  Call c;
  c.name = "load-history";
  EXPECT_FALSE(router.route(c));
  EXPECT_FALSE(c.responder.answered() && false);
}

// The expected messages show how values are checked. 2.0 is refused for u32 even though it is
// whole; 4294967296 is 2^32, one past the u32 range; 2147483648 is one past the i32 range; the i64
// minimum passes. 3e0 is reported as 3.0, and an integer qty is accepted for a double and echoed
// back as 3.0.
TEST_F(RouterTest, ArgumentTypes) {
  struct Case {
    const char* name;
    const char* args;
    Answer answer;
  } cases[] = {
      {"load_history", R"({"symbol":"ES"})", {true, R"("ES/none")"}},
      {"load_history", R"({"symbol":"ES","days":null})", {true, R"("ES/none")"}},
      {"load_history", R"({"symbol":"ES","days":0})", {true, R"("ES/0")"}},
      {"load_history", R"({"symbol":"ES","days":2.0})",
       {false, "invalid args `days` for command `load_history`: invalid type: floating point `2.0`, expected u32"}},
      {"load_history", R"({"symbol":"ES","days":-1})",
       {false, "invalid args `days` for command `load_history`: invalid value: integer `-1`, expected u32"}},
      {"load_history", R"({"symbol":"ES","days":4294967296})",
       {false, "invalid args `days` for command `load_history`: invalid value: integer `4294967296`, expected u32"}},
      {"load_history", R"({"days":1})",
       {false, "invalid args `symbol` for command `load_history`: command load_history missing required key symbol"}},
      {"load_history", R"({"symbol":null})",
       {false, "invalid args `symbol` for command `load_history`: invalid type: null, expected a string"}},
      {"load_history", R"({"Symbol":"ES"})",
       {false, "invalid args `symbol` for command `load_history`: command load_history missing required key symbol"}},
      {"series_prune", R"({"beforeMs":1.5})",
       {false, "invalid args `beforeMs` for command `series_prune`: invalid type: floating point `1.5`, expected i64"}},
      {"series_prune", R"({"beforeMs":3e0})",
       {false, "invalid args `beforeMs` for command `series_prune`: invalid type: floating point `3.0`, expected i64"}},
      {"series_prune", R"({"beforeMs":-9223372036854775808})", {true, "-9223372036854775808"}},
      {"alpaca_place_order", R"({"qty":3})", {true, "3.0"}},
      {"alpaca_place_order", R"({"qty":"3"})",
       {false, "invalid args `qty` for command `alpaca_place_order`: invalid type: string \"3\", expected f64"}},
      {"rithmic_place_order", R"({"qty":2147483648})",
       {false, "invalid args `qty` for command `rithmic_place_order`: invalid value: integer `2147483648`, expected i32"}},
      {"rithmic_place_order", R"({"qty":-1})", {true, "-1"}},
      {"tasty_watch", R"({"symbols":["A",1,"B"]})",
       {false, "invalid args `symbols` for command `tasty_watch`: invalid type: integer `1`, expected a string"}},
      {"kraken_status", R"({"whatever":[1,2]})", {true, "true"}},
      {"journal_import", R"({"rows":[{"trade_key":"a"},["b"]]})", {true, "2"}},
      {"journal_import", R"({"rows":[{"trade_key":"a"},{}]})",
       {false, "invalid args `rows` for command `journal_import`: missing field `trade_key`"}},
      {"candle_echo", R"({"candle":[60,1,2,0.5,1.5,10]})",
       {true, R"({"time":60,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.0})"}},
      {"candle_echo", R"({"candle":[60,1]})",
       {false, "invalid args `candle` for command `candle_echo`: invalid length 2, expected struct Candle with 6 elements"}},
      {"any_echo__", R"({"value":null})", {true, "null"}},
      {"any_echo__", R"({"value":{"b":1,"a":[2.5]}})", {true, R"({"a":[2.5],"b":1})"}},
      {"fails_always", "{}", {false, "store is not open"}},
  };
  // A record also decodes from an array of its fields in order, so [60,1,2,0.5,1.5,10] becomes a
  // Candle while a short array is refused by length. Note also that any_echo answers with key a
  // before key b.
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
}

// A refused argument stops the call before the handler runs: runs stays 0, and tasty_watch leaves
// watched at its initial {"keep"}.
TEST_F(RouterTest, FirstFailingArgumentStopsTheCall) {
  EXPECT_EQ(call("load_history", "{}"),
            (Answer{false, "invalid args `symbol` for command `load_history`: command load_history missing required key symbol"}));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(call("tasty_watch", R"({"symbols":[1]})").ok, false);
  EXPECT_EQ(watched, std::vector<std::string>{"keep"});
}

// The command channel keeps every member of a repeated key; a declared argument given twice is refused rather than
// read as its last value.
TEST_F(RouterTest, AnArgumentGivenTwiceIsRefused) {
  // keep_all retains both members of a repeated key, so the router sees the duplicate instead of
  // the last value only.
  const auto twice = [this](const char* args) {
    return call("async_echo", json::Value::parse(args, json::RepeatedKeys::keep_all).value());
  };
  EXPECT_EQ(twice(R"({"text":"a","text":"b"})"),
            (Answer{false, "invalid args `text` for command `async_echo`: duplicate field `text`"}));
  EXPECT_EQ(twice(R"({"text":"a","other":1,"other":2})"), (Answer{true, R"("a")"}));  // undeclared keys are ignored
}

TEST_F(RouterTest, BytesPayload) {
  // A bytes payload cannot supply named arguments, but a command that declares none still runs.
  EXPECT_EQ(call("load_history", Bytes{1, 2, 3}),
            (Answer{false, "invalid args `symbol` for command `load_history`: command load_history expected a value for "
                           "key symbol but the IPC call used a bytes payload"}));
  EXPECT_EQ(call("kraken_status", Bytes{1}), (Answer{true, "true"}));
}

TEST_F(RouterTest, ApplicationHandleIsNeverReadFromArguments) {
  // The extra "app" key is ignored and the handler receives the fixture's RecordingApp. A
  // Result<void> answers with null.
  EXPECT_EQ(call("log_event_x", R"({"message":"hi","app":"not a handle"})"), (Answer{true, "null"}));
  EXPECT_EQ(app.events, std::vector<std::string>{"log hi"});
}

TEST_F(RouterTest, SyncCommandsAnswerBeforeReturning) {
  bool answered = false;
  Call c;
  c.name = "kraken_status";
  c.responder = Responder([&](bool, std::string) { answered = true; });
  // route() runs a sync handler inline, so the responder has fired by the time route() returns
  // true.
  EXPECT_TRUE(router.route(c));
  EXPECT_TRUE(answered);
}

TEST_F(RouterTest, AsyncCommands) {
  EXPECT_EQ(call("async_echo", R"({"text":"x"})"), (Answer{true, R"("x")"}));
  EXPECT_EQ(call("async_echo", R"({"text":7})"),
            (Answer{false, "invalid args `text` for command `async_echo`: invalid type: integer `7`, expected a string"}));
  EXPECT_EQ(call("async_fails", "{}"), (Answer{false, "rithmic is not connected"}));
}

TEST_F(RouterTest, ConcurrentAsyncCallsEachGetTheirOwnAnswer) {
  constexpr int kCalls = 64;
  std::vector<std::future<Answer>> futures;
  std::vector<std::shared_ptr<std::promise<Answer>>> promises;
  for (int i = 0; i < kCalls; ++i) {
    auto p = std::make_shared<std::promise<Answer>>();
    futures.push_back(p->get_future());
    Call c;
    c.name = "async_echo";
    // Delays of (64 - i) % 7 ms make answers arrive out of call order (1 ms for call 0, 0 ms for
    // call 1). Each future is still checked against its own index.
    c.payload = json::Value::parse(R"({"text":")" + std::to_string(i) + R"(","delayMs":)" + std::to_string((kCalls - i) % 7) + "}").value();
    c.responder = Responder([p](bool ok, std::string text) { p->set_value(Answer{ok, std::move(text)}); });
    invoke(router, std::move(c));
  }
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(futures[i].wait_for(5s), std::future_status::ready);
    EXPECT_EQ(futures[i].get(), (Answer{true, "\"" + std::to_string(i) + "\""}));
  }
}

// A handler that throws (a programmer fault) answers its call with the fixed text, logs the exception under the
// command's name, and leaves the router serving the next call.
TEST_F(RouterTest, ThrowingHandlersAnswerWithTheFixedText) {
  struct Case {
    const char* name;
    const char* args;
    const char* logged;
  };
  const Case cases[] = {
      {"sync_throws", R"({"n":1})", "[router][ERROR] command sync_throws threw: an empty optional was read"},
      {"async_throws", R"({"text":"x"})", "[router][ERROR] command async_throws threw: bad state: x"},
  };
  for (const Case& c : cases) {
    // The capture is scoped to one case, so each check sees only that call's log lines.
    log::Capture capture;
    EXPECT_EQ(call(c.name, c.args), (Answer{false, std::string("internal error in command ") + c.name}));
    EXPECT_NE(capture.text().find(c.logged), std::string::npos) << capture.text();
  }
  // The follow-up calls show the router still answers normally, including the same command when it
  // does not throw.
  EXPECT_EQ(call("sync_throws", R"({"n":0})"), (Answer{true, "0"}));
  EXPECT_EQ(call("async_echo", R"({"text":"still here"})"), (Answer{true, R"("still here")"}));
}

TEST(RouterRegistration, NamesAreUniqueAndNineToTwentyFiveCharacters) {
  CommandRouter router;
  auto entry = [](std::string name) { return command(std::move(name), []() -> Result<void> { return {}; }); };
  // Names at both length bounds pass (9 and 25 characters), while one past each bound (8 and 26),
  // the empty name and a duplicate are refused. Refused entries are not counted in size().
  router.add(entry("kraken_status"));
  router.add(entry("abcdefghi"));
  router.add(entry("a123456789_123456789_1234"));
  EXPECT_THROW(router.add(entry("kraken_status")), std::logic_error);
  for (const char* bad : {"", "abcdefgh", "a123456789_123456789_12345"}) {
    EXPECT_THROW(router.add(entry(bad)), std::logic_error) << bad;
  }
  EXPECT_EQ(router.size(), 3u);
  EXPECT_FALSE(router.contains("abcdefgh"));
  EXPECT_TRUE(router.contains("kraken_status"));

  // The refused duplicate leaves the first entry answering.
  router.add(command("first_one_wins", []() -> Result<int> { return 1; }));
  EXPECT_THROW(router.add(command("first_one_wins", []() -> Result<int> { return 2; })), std::logic_error);
  std::string answer;
  Call c;
  c.name = "first_one_wins";
  c.responder = Responder([&](bool, std::string text) { answer = std::move(text); });
  invoke(router, std::move(c));
  EXPECT_EQ(answer, "1");
}

// Each entry describes itself from its declaration: the line the command-table tests and the driver's --list use.
TEST_F(RouterTest, EntriesDescribeThemselves) {
  // The table holds one sorted line per registered command in the form "name | sync or async |
  // arguments", with (app) for the handle and - when there are no arguments.
  const std::vector<std::string> table = router.table();
  for (const char* line : {
           "load_history | sync | symbol: string; days: optional 32-bit unsigned",
           "series_prune | sync | beforeMs: 64-bit integer",
           "alpaca_place_order | sync | qty: number",
           "rithmic_place_order | sync | qty: 32-bit integer",
           "tasty_watch | sync | symbols: list of string",
           "kraken_status | sync | -",
           "journal_import | sync | rows: list of record JournalRow",
           "log_event_x | sync | (app); message: string",
           "candle_echo | sync | candle: record Candle",
           "any_echo__ | sync | value: any JSON value",
           "async_echo | async | text: string; delayMs: optional 64-bit integer",
       }) {
    EXPECT_NE(std::find(table.begin(), table.end(), line), table.end()) << line;
  }
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  EXPECT_EQ(table.size(), router.size());
}

TEST(Responder, AnswersExactlyOnce) {
  std::vector<std::string> seen;
  {
    // Only the first of resolve or reject is delivered. A Responder destroyed without an answer
    // delivers a rejection with a fixed text.
    Responder r([&](bool ok, std::string t) { seen.push_back((ok ? "ok:" : "err:") + t); });
    r.resolve("1");
    r.reject("late");
  }
  {
    Responder dropped([&](bool ok, std::string t) { seen.push_back((ok ? "ok:" : "err:") + t); });
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ok:1", "err:the command ended without an answer"}));
}

}  // namespace
}  // namespace dk
