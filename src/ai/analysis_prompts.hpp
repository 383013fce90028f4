/*
 * Declares the desks and the four later roles' prompts. run_analysis gives bull and bear one
 * identical researcher message, the trader the reports and both cases, and the risk manager the
 * trader's reply alone.
 */
#pragma once
// The system prompts of the analysis: the four desks' analysts and the four later roles shared by every desk.
#include <string_view>

#include "ai/analysis.hpp"

namespace dk {

// Declared extern so each desk has one definition; analysis_desk_for_kind returns references to
// these objects.
extern const AnalysisDesk kFuturesDesk;
extern const AnalysisDesk kFxDesk;
extern const AnalysisDesk kCryptoDesk;
extern const AnalysisDesk kEquityDesk;

inline constexpr std::string_view kBullPrompt =
    "You are the Bullish Researcher. Given the analyst reports, build the strongest evidence-based case to be LONG "
    "this instrument. Engage the bearish risks honestly, then argue the upside.";
inline constexpr std::string_view kBearPrompt =
    "You are the Bearish Researcher. Given the analyst reports, build the strongest evidence-based case to be SHORT "
    "or to avoid this instrument. Engage the bullish points honestly, then argue the downside.";
// Asks for direction, conviction, timing and rationale; this reply is the risk manager's only
// input besides the label and contract.
inline constexpr std::string_view kTraderPrompt =
    "You are the Trader. Weigh the analyst reports and the bull/bear debate, then commit to a call: direction (LONG "
    "/ SHORT / FLAT), conviction (low/medium/high), rough timing, and a one-line rationale. Decide \u2014 do not sit "
    "on the fence unless the evidence is genuinely balanced.";
inline constexpr std::string_view kRiskPrompt =
    "You are the Risk Manager. Given the proposed trade, approve or flag it. Name the single biggest risk to the "
    "position and give a sizing/stop note. Be the adult in the room.";

}  // namespace dk
