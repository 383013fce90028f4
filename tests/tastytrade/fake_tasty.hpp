#pragma once
// The broker's REST interface on loopback TLS (the HTTPS server of tests/fakes with the test CA), scripted with
// its routes: payloads wrapped in "data", kebab-case keys, amounts as texts, refused requests answered with
// {"error":{"message":...}}, and 401 for a request without the expected bearer token. One fake per environment.
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "fakes/http_server.hpp"

namespace dk::test {

class FakeTasty {
 public:
  explicit FakeTasty(std::string account = "5WT00001", std::string token = "live-token")
      : account_(std::move(account)), token_(std::move(token)) {
    accounts(fmt::format(R"([{{"account":{{"account-number":"{}","nickname":"Individual"}},"authority-level":"owner"}}])",
                         account_));
    positions("[]");
    orders("[]");
    balances(R"({"net-liquidating-value":"10500.25","cash-balance":"2500.5","equity-buying-power":"5000"})");
    crypto("[]");
    order_reply(fakes::Reply::json(201, R"({"data":{"order":{"id":1001,"status":"Routed"}}})"));
    complex_reply(fakes::Reply::json(201, R"({"data":{"complex-order":{"id":77}}})"));
    route("DELETE", "/accounts/" + account_ + "/orders/4242", fakes::Reply::json(200, R"({"data":{}})"));
    route("DELETE", "/accounts/" + account_ + "/complex-orders/77", fakes::Reply::text(204, ""));
    server.on("GET", "/instruments/futures", [this](const fakes::ReceivedRequest& r) {
      if (auto refused = unauthorised(r)) return *refused;
      std::lock_guard lock(mutex_);
      const std::string prefix = "/instruments/futures?product-code%5B%5D=";
      std::string items = "[]";
      if (r.target.starts_with(prefix)) {
        if (auto it = futures_.find(r.target.substr(prefix.size())); it != futures_.end()) items = it->second;
      }
      return fakes::Reply::json(200, data_items(items));
    });
  }

  ~FakeTasty() { server.stop(); }
  FakeTasty(const FakeTasty&) = delete;
  FakeTasty& operator=(const FakeTasty&) = delete;

  static std::string data_items(const std::string& items) { return R"({"data":{"items":)" + items + "}}"; }

  // Answers method and path with the reply, after the token check.
  void route(const std::string& method, const std::string& path, fakes::Reply reply) {
    server.on(method, path, [this, reply = std::move(reply)](const fakes::ReceivedRequest& r) {
      if (auto refused = unauthorised(r)) return *refused;
      return reply;
    });
  }

  void accounts(const std::string& items) {
    route("GET", "/customers/me/accounts", fakes::Reply::json(200, data_items(items)));
  }
  void positions(const std::string& items) {
    route("GET", "/accounts/" + account_ + "/positions", fakes::Reply::json(200, data_items(items)));
  }
  void orders(const std::string& items) {
    route("GET", "/accounts/" + account_ + "/orders/live", fakes::Reply::json(200, data_items(items)));
  }
  void balances(const std::string& data) {
    route("GET", "/accounts/" + account_ + "/balances", fakes::Reply::json(200, R"({"data":)" + data + "}"));
  }
  void crypto(const std::string& items) {
    route("GET", "/instruments/cryptocurrencies", fakes::Reply::json(200, data_items(items)));
  }
  // The futures listed for a product code (as it appears, encoded, in the query).
  void futures(const std::string& code, const std::string& items) {
    std::lock_guard lock(mutex_);
    futures_[code] = items;
  }
  void order_reply(fakes::Reply reply) { route("POST", "/accounts/" + account_ + "/orders", std::move(reply)); }
  void complex_reply(fakes::Reply reply) {
    route("POST", "/accounts/" + account_ + "/complex-orders", std::move(reply));
  }
  // A nested chain under the path segment as it arrives (encoded).
  void chain(const std::string& segment, const std::string& items) {
    route("GET", "/option-chains/" + segment + "/nested", fakes::Reply::json(200, data_items(items)));
  }

  // A position item as the broker writes it.
  static std::string position(const std::string& symbol, const std::string& type, const std::string& qty,
                              const std::string& direction, const std::string& avg = "100.0") {
    return fmt::format(
        R"({{"account-number":"5WT00001","symbol":"{}","instrument-type":"{}","quantity":"{}","quantity-direction":"{}","average-open-price":"{}","multiplier":1}})",
        symbol, type, qty, direction, avg);
  }

  const std::string& account() const { return account_; }
  void set_token(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }

  fakes::HttpServer server{fakes::HttpServer::Options{.tls = true}};

 private:
  std::optional<fakes::Reply> unauthorised(const fakes::ReceivedRequest& r) {
    std::lock_guard lock(mutex_);
    if (r.header("Authorization") == "Bearer " + token_) return std::nullopt;
    return fakes::Reply::json(401, R"({"error":{"code":"token_invalid","message":"Unauthorized"}})");
  }

  std::mutex mutex_;
  std::string account_;
  std::string token_;
  std::map<std::string, std::string> futures_;
};

}  // namespace dk::test
