#pragma once
// A loopback news-feed host: serves a scripted reply (a fixture body, an error page, a stall ...) per request
// target, path and query both, and keeps the target and User-Agent of every request it saw.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/http_server.hpp"

namespace dk::fakes {

class FeedServer {
 public:
  struct Seen {
    std::string target;
    std::optional<std::string> user_agent;
  };

  FeedServer();
  explicit FeedServer(HttpServer::Options options);

  // The reply to GET of exactly this target ("/path?query"); a later call replaces it. Any other target gets 404
  // with "no feed at {target}".
  void serve(std::string target, Reply reply);
  // A fixture file's bytes as a 200 reply with this content type.
  void serve_file(std::string target, const std::string& path, std::string content_type = "application/rss+xml");

  std::string base_url() const { return server_.base_url(); }
  std::string url(std::string_view target) const { return server_.url(target); }
  std::vector<Seen> seen() const;
  HttpServer& http() { return server_; }

 private:
  Reply reply_for(const ReceivedRequest& request);
  void route(const std::string& path);

  HttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply, std::less<>> replies_;
  std::vector<std::string> routed_paths_;
};

// The bytes of a file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace dk::fakes
