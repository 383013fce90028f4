#pragma once
// The model catalogue: the hub's most downloaded GGUF repositories filtered to instruct models of known publishers
// with usable quantisations, cached for three hours in memory and kept in recommended.json for when the hub is
// out of reach, and graded for this machine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "records/models.hpp"
#include "runtime/task.hpp"

namespace dk {

std::string models_display_label(std::string_view id);
std::string models_format_downloads(std::uint64_t count);
std::vector<std::string> models_quant_files(const std::vector<Sibling>& siblings);
// The listing filter: at most 14 candidates, in reply order.
std::vector<HfCandidate> models_filter_listing(const std::vector<HfRaw>& listing);

inline constexpr std::string_view kCatalogueTarget =
    "/api/models?filter=gguf,text-generation&sort=downloads&direction=-1&limit=100&expand[]=siblings&expand[]="
    "downloads&expand[]=tags";

std::optional<std::vector<HfCandidate>> models_load_recommended(Context& ctx);
void models_save_recommended(Context& ctx, const std::vector<HfCandidate>& list);

Task<ModelRecommendations> recommended_models(Context& ctx);

}  // namespace dk
