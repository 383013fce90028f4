#pragma once
// The updater: reads the signed release manifest, compares versions, downloads the package for this platform and
// verifies its minisign signature against the configured key before anything else may happen to it. Installing on
// Linux is refused plainly, after verification.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "runtime/task.hpp"

namespace dk::platform {

constexpr std::string_view kUpdateTarget = "linux-x86_64";
constexpr std::size_t kManifestMaxBytes = 1u << 20;
constexpr std::size_t kPackageMaxBytes = 512u << 20;

struct UpdaterConfig {
  std::string endpoint;          // the manifest's address (https)
  std::string public_key;        // Base64 text of the minisign public-key file
  std::string current_version;
  std::string target{kUpdateTarget};
};

// Fetches one address; the body for a success status, else the error text. Bodies over `max_bytes` fail.
using UpdateFetch = std::function<Task<Result<std::string>>(std::string url, std::size_t max_bytes)>;

struct UpdateRelease {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Semantic versions with an optional leading "v": <0, 0, >0; nullopt when either does not read.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The release record for `target`: "version", "notes", "pub_date", and either "platforms"[target] with "url" and
// "signature" or "url" and "signature" directly. Package addresses must use https.
Result<UpdateRelease> parse_update_manifest(std::string_view json, std::string_view target);

class Updater {
 public:
  Updater(UpdaterConfig config, UpdateFetch fetch);

  // The newer release, or nullopt when the running version is current.
  Task<Result<std::optional<UpdateRelease>>> check();
  // Downloads the release found by the last check and verifies it; the verified size.
  Task<Result<std::size_t>> download();
  // Needs a verified download; Linux installs are not supported.
  Result<void> install();

  // The verification step alone, for a package already in hand.
  Result<void> verify(const UpdateRelease& release, std::string_view package) const;

 private:
  UpdaterConfig config_;
  UpdateFetch fetch_;
  std::mutex mutex_;
  std::optional<UpdateRelease> release_;
  std::optional<std::string> verified_;
};

}  // namespace dk::platform
