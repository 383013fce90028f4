#pragma once
// What the order session publishes once it is up: the account it trades and the trade route of each exchange.
#include <map>
#include <string>

namespace dk {

struct RithmicOrderHandle {
  std::string fcm_id;
  std::string ib_id;
  std::string account_id;
  std::map<std::string, std::string> routes;  // exchange -> trade route
};

}  // namespace dk
