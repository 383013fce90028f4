#pragma once
// The pinned llama.cpp release and the SHA-256 of each of its assets. A digest not verified here stays empty, and
// an asset with an empty digest is refused ("no pinned checksum for asset ...").
#include <array>
#include <string_view>

namespace dk {

inline constexpr std::string_view kRuntimeReleaseTag = "b9487";

struct ReleaseAsset {
  std::string_view name;
  std::string_view sha256;  // 64 hex digits, or empty when not pinned
};

inline constexpr std::array<ReleaseAsset, 8> kRuntimeReleaseAssets{{
    {"llama-b9487-bin-win-cpu-x64.zip", ""},
    {"llama-b9487-bin-win-vulkan-x64.zip", ""},
    {"llama-b9487-bin-win-cpu-arm64.zip", ""},
    {"llama-b9487-bin-ubuntu-x64.tar.gz", ""},
    {"llama-b9487-bin-ubuntu-vulkan-x64.tar.gz", ""},
    {"llama-b9487-bin-ubuntu-arm64.tar.gz", ""},
    {"llama-b9487-bin-macos-x64.tar.gz", ""},
    {"llama-b9487-bin-macos-arm64.tar.gz", ""},
}};

}  // namespace dk
