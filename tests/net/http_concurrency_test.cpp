// Many requests at once on the one I/O thread, and tasks aborted while their request runs: the transfer goes,
// the peer sees the connection closed, nothing resumes the task later, nothing touches its freed frame.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/timer.hpp"
#include "support.hpp"

namespace dk {
namespace {

using fakes::HttpServer;
using fakes::Reply;
using test::error_of;

TEST(HttpConcurrency, FiftyRequestsAtOnceAllComplete) {
  constexpr int kCount = 50;
  HttpServer server;
  server.on("GET", "/echo", [](const fakes::ReceivedRequest& request) {
    Reply reply = Reply::text(200, "reply to " + request.target.substr(request.target.find('=') + 1));
    reply.delay = std::chrono::milliseconds(200);  // keeps them all in flight together
    return reply;
  });
  const HttpClient client = test::make_client();
  std::vector<std::optional<Result<HttpResponse>>> results(kCount);

  const auto one = [&](int i) -> Task<void> {
    results[i].emplace(co_await client.get(server.url("/echo?id=" + std::to_string(i))));
  };
  block_on([&]() -> Task<void> {
    std::vector<TaskHandle> handles;
    for (int i = 0; i < kCount; ++i) handles.push_back(spawn(one(i)));
    for (const TaskHandle& handle : handles) co_await handle.join();
  }());

  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(results[i].has_value()) << i;
    ASSERT_TRUE(*results[i]) << i << ": " << error_of(*results[i]);
    EXPECT_EQ((*results[i])->body, "reply to " + std::to_string(i));
  }
  EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kCount));
}

struct Probe {
  std::atomic<bool> started{false};
  std::atomic<bool> resumed{false};
  std::atomic<bool> destroyed{false};
};

struct SetOnDestroy {
  std::atomic<bool>* flag;
  ~SetOnDestroy() { flag->store(true); }
};

Task<void> await_request(const HttpClient& client, std::string url, Probe& probe) {
  SetOnDestroy guard{&probe.destroyed};
  probe.started = true;
  Result<HttpResponse> response = co_await client.get(std::move(url));
  probe.resumed = true;
  (void)response;
}

TEST(HttpAbort, AnAbortedTaskDropsItsConnectionAndIsNeverResumed) {
  const struct {
    const char* name;
    Reply reply;
  } cases[] = {
      {"server never answers", [] {
         Reply r;
         r.hang = true;
         return r;
       }()},
      {"server answers later", [] {
         Reply r = Reply::text(200, "too late");
         r.delay = std::chrono::milliseconds(400);
         return r;
       }()},
  };
  const HttpClient client = test::make_client();
  for (const auto& c : cases) {
    HttpServer server;
    server.on("GET", "/wait", c.reply);
    Probe probe;
    const TaskHandle handle = spawn(await_request(client, server.url("/wait"), probe));
    ASSERT_TRUE(server.wait_for_requests(1)) << c.name;
    handle.abort();
    handle.wait();
    EXPECT_TRUE(handle.aborted()) << c.name;
    EXPECT_TRUE(probe.destroyed) << c.name;
    EXPECT_TRUE(server.wait_for_dropped(1)) << c.name << ": the connection stayed open";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the late answer
    EXPECT_FALSE(probe.resumed) << c.name;
  }
}

TEST(HttpAbort, AbortWhileABodySinkWritesIntoTheTaskFrame) {
  HttpServer server;
  Reply reply = Reply::text(200, std::string(4u << 20, 'b'));
  reply.trickle_bytes = 16u << 10;
  reply.trickle_interval = std::chrono::milliseconds(2);
  server.on("GET", "/download", reply);
  const HttpClient client = test::make_client();
  std::atomic<std::size_t> seen{0};
  Probe probe;

  const TaskHandle handle = spawn([](const HttpClient& client, std::string url, std::atomic<std::size_t>& seen,
                                     Probe& probe) -> Task<void> {
    SetOnDestroy guard{&probe.destroyed};
    std::string in_frame;  // the sink writes here, inside the frame an abort destroys
    HttpRequest request = HttpRequest::get(std::move(url));
    request.body_sink = std::make_shared<HttpBodySink>(HttpBodySink{
        .on_head = {},
        .on_chunk =
            [&](std::string_view chunk) {
              in_frame.append(chunk);
              seen = in_frame.size();
              return Result<void>();
            },
    });
    Result<HttpResponse> response = co_await client.send(std::move(request));
    probe.resumed = true;
    (void)response;
  }(client, server.url("/download"), seen, probe));

  const auto deadline = std::chrono::steady_clock::now() + test::kLiveness;
  while (seen < (64u << 10) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(seen, 64u << 10);
  handle.abort();
  handle.wait();
  EXPECT_TRUE(handle.aborted());
  EXPECT_TRUE(probe.destroyed);
  EXPECT_FALSE(probe.resumed);
  EXPECT_TRUE(server.wait_for_dropped(1));
}

TEST(HttpAbort, AbortsAtAnyMomentOfManyRequestsLeaveNothingBehind) {
  constexpr int kCount = 40;
  HttpServer server;
  Reply reply = Reply::text(200, "slow");
  reply.delay = std::chrono::milliseconds(100);
  server.on("GET", "/slow", reply);
  const HttpClient client = test::make_client();
  std::vector<Probe> probes(kCount);
  std::vector<TaskHandle> handles;
  for (int i = 0; i < kCount; ++i) {
    handles.push_back(spawn(await_request(client, server.url("/slow"), probes[i])));
    if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(i));  // spread over the phases
    handles[i / 2].abort();
  }
  for (int i = kCount / 2; i < kCount; ++i) handles[i].abort();
  for (const TaskHandle& handle : handles) handle.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_TRUE(handles[i].finished()) << i;
    // A task aborted before its first step never built its frame's locals.
    EXPECT_EQ(probes[i].destroyed, probes[i].started) << i;
    if (handles[i].aborted()) {
      EXPECT_FALSE(probes[i].resumed) << i;
    }
  }
  // The client still works afterwards.
  EXPECT_TRUE(test::get(client, server.url("/slow")));
}

TEST(HttpAbort, TheRuntimesTimeOutCancelsTheTransfer) {
  HttpServer server;
  Reply hang;
  hang.hang = true;
  server.on("GET", "/hang", hang);
  const HttpClient client = test::make_client();
  const std::optional<Result<HttpResponse>> outcome =
      block_on(with_timeout(std::chrono::milliseconds(200), client.get(server.url("/hang"))));
  EXPECT_FALSE(outcome.has_value());
  EXPECT_TRUE(server.wait_for_dropped(1));
}

}  // namespace
}  // namespace dk
