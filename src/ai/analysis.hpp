#pragma once
// The eight-role analysis of one instrument: four analysts, a bullish and a bearish researcher, a trader and a risk
// manager, each one chat completion in a fixed order, with prompts chosen by the instrument's desk.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/analysis.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kLocalAiOff = "Local AI is off";

inline constexpr std::array<std::string_view, 4> kAnalystRoles = {"Fundamentals Analyst", "Sentiment Analyst",
                                                                  "News / Macro Analyst", "Technical Analyst"};

struct AnalysisDesk {
  std::string_view label;  // introduces the instrument in every user message
  std::array<std::string_view, 4> analyst_prompts;  // paired with kAnalystRoles
};

// "fx", "equity" and "crypto" (exactly) choose their desks; anything else, and no kind, the futures desk.
const AnalysisDesk& analysis_desk_for_kind(const std::optional<std::string>& kind);

// "[{role}]\n{text}" for each report, in order.
std::vector<std::string> agents_format_sections(const std::vector<AnalystReport>& reports);

// The user messages of each role, the length rule appended.
std::string analysis_analyst_message(std::string_view label, std::string_view contract, std::string_view context);
std::string analysis_researcher_message(std::string_view label, std::string_view contract, std::string_view reports);
std::string analysis_trader_message(std::string_view label, std::string_view contract, std::string_view reports,
                                    std::string_view bull, std::string_view bear);
std::string analysis_risk_message(std::string_view label, std::string_view contract, std::string_view decision);

// The command: "Local AI is off" when the switch is off; the first failing call's text ends it.
Task<Result<AgentDecision>> run_analysis(Context& ctx, std::string contract, std::string context,
                                         std::optional<std::string> kind);

}  // namespace dk
