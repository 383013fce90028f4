/*
 * Pins the JSON written for each trading event record: key names, including camelCase ones such as
 * bidSize and basketId, key order, and how empty optionals and non-finite doubles come out.
 */
#include <gtest/gtest.h>

#include <limits>

#include "records/rithmic_events.hpp"
#include "record_outcome.hpp"

namespace dk {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RithmicEventRecords, Writers) {
  // Empty optionals, NaN and infinity all write as null, as the order price and the position pnl
  // show. Integer fields such as size, bidSize, qty and filled write without a decimal point and
  // keep negatives like -1 and -3. Doubles always carry a decimal point: 6012 becomes 6012.0 and
  // the book size 30 becomes 30.0.
  testing::WriteCase cases[] = {
      {json::to_json(RithmicTrade{"ESZ5", 6012.25, 0, 1700000000, std::nullopt}),
       R"({"symbol":"ESZ5","price":6012.25,"size":0,"time":1700000000,"side":null})"},
      {json::to_json(RithmicQuote{"ESZ5", 6012, 6012.25, 12, -1}),
       R"({"symbol":"ESZ5","bid":6012.0,"ask":6012.25,"bidSize":12,"askSize":-1})"},
      {json::to_json(RithmicBook{"ESZ5", 6012.125, {{6012, 30}}, {}}),
       R"({"product":"ESZ5","last":6012.125,"bids":[{"price":6012.0,"size":30.0}],"asks":[]})"},
      {json::to_json(RithmicOrderUpdate{"B1", "open", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, "rithmic"}),
       R"({"basketId":"B1","status":"open","symbol":null,"side":null,"qty":null,"filled":null,"price":null,)"
       R"("source":"rithmic"})"},
      {json::to_json(RithmicOrderUpdate{"B2", "complete", "ESZ5", "buy", 2, 2, kInf, "exchange"}),
       R"({"basketId":"B2","status":"complete","symbol":"ESZ5","side":"buy","qty":2,"filled":2,"price":null,)"
       R"("source":"exchange"})"},
      {json::to_json(RithmicPosition{"ESZ5", -3, 0, kNaN}), R"({"symbol":"ESZ5","qty":-3,"avg":0.0,"pnl":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace dk
