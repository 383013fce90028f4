/*
 * Serves scripted replies keyed by the exact request target. `serve` stores a reply under the full
 * target with its query and routes its path once to `reply_for`. `reply_for` looks up the target
 * under `mutex_` and answers 404 on a miss. `seen` reads the HTTP server's own request log.
 */
#include "fakes/feed_server.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace dk::fakes {

FeedServer::FeedServer() = default;
FeedServer::FeedServer(HttpServer::Options options) : server_(std::move(options)) {}

// Registers each path only once; called from `serve` while `mutex_` is held.
void FeedServer::route(const std::string& path) {
  if (std::find(routed_paths_.begin(), routed_paths_.end(), path) != routed_paths_.end()) return;
  routed_paths_.push_back(path);
  server_.on("GET", path, [this](const ReceivedRequest& request) { return reply_for(request); });
}

void FeedServer::serve(std::string target, Reply reply) {
  // "/rss?a=1" and "/rss?a=2" share one route but keep separate replies.
  const std::string path = target.substr(0, target.find('?'));
  std::lock_guard lock(mutex_);
  replies_[std::move(target)] = std::move(reply);
  route(path);
}

void FeedServer::serve_file(std::string target, const std::string& path, std::string content_type) {
  Reply reply = Reply::text(200, read_file(path));
  reply.headers = {{"Content-Type", std::move(content_type)}};
  serve(std::move(target), std::move(reply));
}

Reply FeedServer::reply_for(const ReceivedRequest& request) {
  std::lock_guard lock(mutex_);
  const auto it = replies_.find(request.target);
  // The lookup includes the query, so a target that differs only in its query is a miss.
  if (it == replies_.end()) return Reply::text(404, "no feed at " + request.target);
  return it->second;
}

std::vector<FeedServer::Seen> FeedServer::seen() const {
  std::vector<Seen> out;
  // Reads the server's request log without `mutex_`.
  for (const ReceivedRequest& r : server_.requests()) out.push_back(Seen{r.target, r.header("User-Agent")});
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace dk::fakes
