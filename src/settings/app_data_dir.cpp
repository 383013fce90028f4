#include "settings/app_data_dir.hpp"

#include "settings/environment.hpp"

namespace dk {

Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is invalid by the XDG rules and ignored.
  if (auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = env_text("HOME"); home && !home->empty()) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return fail("unknown path");
  }
  // A path also converts to the error's string type, so the value side is named.
  return Result<std::filesystem::path>(boost::system::in_place_value, base / kAppIdentifier);
}

}  // namespace dk
