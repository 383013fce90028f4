/*
 * Runs the analysis as a chain of chat completions. Analysts get the desk prompt plus the caller's
 * context. Researchers see the joined analyst reports, the trader sees those reports with both
 * cases, and the risk manager sees only the trader's decision. Every reply is trimmed, and the
 * first failing call returns its error, dropping all earlier replies.
 */
#include "ai/analysis.hpp"

#include <fmt/format.h>

#include <utility>

#include "ai/analysis_prompts.hpp"
#include "ai/llm_client.hpp"
#include "core/text.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

std::string with_length_rule(std::string text) { return fmt::format("{}\n\nKeep it to 3-4 sentences.", text); }

std::string join_reports(const std::vector<AnalystReport>& reports) {
  std::string out;
  // Sections are separated by a blank line. For two reports: "[A]\ntext\n\n[B]\ntext".
  for (const std::string& section : agents_format_sections(reports)) {
    if (!out.empty()) out += "\n\n";
    out += section;
  }
  return out;
}

// One role's call; the reply trimmed.
Task<Result<std::string>> ask(Context& ctx, std::string_view system, std::string user) {
  auto reply = co_await llm_chat_completion(ctx, std::string(system), std::move(user));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::string(trim_white_space(*reply));
}

}  // namespace

const AnalysisDesk& analysis_desk_for_kind(const std::optional<std::string>& kind) {
  // A nullopt kind compares unequal to every string, so it falls through to the futures desk.
  if (kind == "fx") return kFxDesk;
  if (kind == "equity") return kEquityDesk;
  if (kind == "crypto") return kCryptoDesk;
  return kFuturesDesk;
}

std::vector<std::string> agents_format_sections(const std::vector<AnalystReport>& reports) {
  std::vector<std::string> sections;
  sections.reserve(reports.size());
  for (const AnalystReport& report : reports) sections.push_back(fmt::format("[{}]\n{}", report.role, report.text));
  return sections;
}

std::string analysis_analyst_message(std::string_view label, std::string_view contract, std::string_view context) {
  return with_length_rule(fmt::format("{}: {}\n\nDesk context:\n{}\n\nGive your read.", label, contract, context));
}

std::string analysis_researcher_message(std::string_view label, std::string_view contract, std::string_view reports) {
  return with_length_rule(fmt::format("{}: {}\n\nAnalyst reports:\n{}", label, contract, reports));
}

std::string analysis_trader_message(std::string_view label, std::string_view contract, std::string_view reports,
                                    std::string_view bull, std::string_view bear) {
  return with_length_rule(fmt::format("{}: {}\n\nAnalyst reports:\n{}\n\nBull case:\n{}\n\nBear case:\n{}", label,
                                      contract, reports, bull, bear));
}

std::string analysis_risk_message(std::string_view label, std::string_view contract, std::string_view decision) {
  return with_length_rule(fmt::format("{}: {}\n\nProposed trade:\n{}", label, contract, decision));
}

Task<Result<AgentDecision>> run_analysis(Context& ctx, std::string contract, std::string context,
                                         std::optional<std::string> kind) {
  if (!config_ai_enabled(ctx)) co_return fail(std::string(kLocalAiOff));
  const AnalysisDesk& desk = analysis_desk_for_kind(kind);
  AgentDecision result;
  result.contract = contract;
  // Analysts run one at a time in kAnalystRoles order, each with the desk prompt at the same
  // index.
  for (std::size_t i = 0; i < kAnalystRoles.size(); ++i) {
    auto text = co_await ask(ctx, desk.analyst_prompts[i], analysis_analyst_message(desk.label, contract, context));
    if (!text) co_return fail(std::move(text.error()));
    result.analysts.push_back({std::string(kAnalystRoles[i]), std::move(*text)});
  }
  const std::string reports = join_reports(result.analysts);
  const std::string researcher = analysis_researcher_message(desk.label, contract, reports);
  // Bull and bear receive the same researcher message, so neither sees the other's reply.
  auto bull = co_await ask(ctx, kBullPrompt, researcher);
  if (!bull) co_return fail(std::move(bull.error()));
  auto bear = co_await ask(ctx, kBearPrompt, researcher);
  if (!bear) co_return fail(std::move(bear.error()));
  auto decision =
      co_await ask(ctx, kTraderPrompt, analysis_trader_message(desk.label, contract, reports, *bull, *bear));
  if (!decision) co_return fail(std::move(decision.error()));
  // The risk manager's message carries the trader's decision but not the reports.
  auto risk = co_await ask(ctx, kRiskPrompt, analysis_risk_message(desk.label, contract, *decision));
  if (!risk) co_return fail(std::move(risk.error()));
  // result is filled only after all eight calls succeed.
  result.bull = std::move(*bull);
  result.bear = std::move(*bear);
  result.decision = std::move(*decision);
  result.risk = std::move(*risk);
  co_return result;
}

}  // namespace dk
