/*
 * Parses semantic versions and the release manifest, and runs the update cycle of check, download
 * and install over a fetch function and the minisign verifier. check fetches the manifest, keeps
 * the release only when it is newer than the running version, and drops any earlier verified
 * package. download copies that release, fetches its package and stores it only after its
 * signature verifies; install needs that stored package. The mutex guards release_ and verified_
 * and is never held across a co_await.
 */
#include "platform/updater.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "platform/minisign.hpp"
#include "records/json_value.hpp"

namespace dk::platform {
namespace {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  // Pre-release identifiers are views into the parsed text, so a Version must not outlive the
  // string it was read from.
  std::vector<std::string_view> pre;
};

bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool read_number(std::string_view s, std::uint64_t& out) {
  // Leading zeros are refused ("01" fails, "0" reads), and from_chars fails on a value beyond 64
  // bits.
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Keeps empty pieces: "a..b" gives {"a", "", "b"} and "" gives {""}, which lets parse_version
// reject empty identifiers.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto pos = s.find(sep);
    parts.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) break;
    s.remove_prefix(pos + 1);
  }
  return parts;
}

// E.g. "v1.2.3-rc.1+build.5": the "v" and everything from "+" on are dropped, the text after the
// first "-" gives {"rc", "1"}, and the core must be exactly three plain numbers.
std::optional<Version> parse_version(std::string_view s) {
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  if (const auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  Version v;
  std::string_view core = s;
  if (const auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    v.pre = split(s.substr(dash + 1), '.');
    for (auto p : v.pre) {
      if (p.empty()) return std::nullopt;
    }
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3 || !read_number(parts[0], v.major) || !read_number(parts[1], v.minor) ||
      !read_number(parts[2], v.patch)) {
    return std::nullopt;
  }
  return v;
}

int compare_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // A version without pre-release identifiers ranks above one with them, so 1.0.0-rc.1 < 1.0.0.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = is_numeric(a[i]), bn = is_numeric(b[i]);
    if (an && bn) {
      // Numeric identifiers are compared by digit count, then as text, so nothing is converted:
      // "2" < "10" because it is shorter.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    } else if (an != bn) {
      // A numeric identifier ranks below an alphanumeric one; two alphanumeric ones compare byte
      // by byte.
      return an ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  // When the lists are equal up to the shorter one, the longer ranks higher, so "rc" < "rc.1".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

Result<std::string> string_field(const json::Value& obj, std::string_view key, bool required) {
  const json::Value* v = obj.find(key);
  // Absent and null count alike: a failure when the key is required, otherwise an empty string.
  if (v == nullptr || v->is_null()) {
    if (required) return fail(fmt::format("the update manifest has no \"{}\"", key));
    return std::string();
  }
  if (v->kind() != json::Kind::String) return fail(fmt::format("the update manifest's \"{}\" is not a string", key));
  return v->as_string();
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  if (va->major != vb->major) return va->major < vb->major ? -1 : 1;
  if (va->minor != vb->minor) return va->minor < vb->minor ? -1 : 1;
  if (va->patch != vb->patch) return va->patch < vb->patch ? -1 : 1;
  return compare_pre(va->pre, vb->pre);
}

Result<UpdateRelease> parse_update_manifest(std::string_view text, std::string_view target) {
  auto parsed = json::Value::parse(text);
  if (!parsed) return fail("the update manifest is not JSON: " + parsed.error());
  if (!parsed->is_object()) return fail("the update manifest is not a JSON object");
  UpdateRelease r;
  auto version = string_field(*parsed, "version", true);
  if (!version) return fail(std::move(version).error());
  // Compared with "0.0.0" only to prove that the version parses; the ordering itself is not used.
  if (!compare_versions(*version, "0.0.0")) return fail(fmt::format("the update version {} does not read", *version));
  r.version = *version;
  auto notes = string_field(*parsed, "notes", false);
  if (!notes) return fail(std::move(notes).error());
  r.notes = *notes;
  auto date = string_field(*parsed, "pub_date", false);
  if (!date) return fail(std::move(date).error());
  r.pub_date = *date;

  const json::Value* package = parsed.operator->();
  // With a non-null "platforms", the package is the entry for target and a missing entry fails;
  // without it, the manifest object itself holds "url" and "signature".
  if (const json::Value* platforms = parsed->find("platforms"); platforms != nullptr && !platforms->is_null()) {
    package = platforms->find(target);
    if (package == nullptr || !package->is_object()) {
      return fail(fmt::format("the update manifest has no package for {}", target));
    }
  }
  auto url = string_field(*package, "url", true);
  if (!url) return fail(std::move(url).error());
  if (!url->starts_with("https://")) return fail("the update package address must use https");
  r.url = *url;
  auto signature = string_field(*package, "signature", false);
  if (!signature) return fail(std::move(signature).error());
  // An absent or null signature reads as empty and fails here, so every accepted release carries
  // one.
  if (signature->empty()) return fail("the update is not signed");
  r.signature = *signature;
  return r;
}

Updater::Updater(UpdaterConfig config, UpdateFetch fetch) : config_(std::move(config)), fetch_(std::move(fetch)) {}

Task<Result<std::optional<UpdateRelease>>> Updater::check() {
  if (!config_.endpoint.starts_with("https://")) co_return fail("the update endpoint must use https");
  auto body = co_await fetch_(config_.endpoint, kManifestMaxBytes);
  if (!body) co_return fail(std::move(body).error());
  auto release = parse_update_manifest(*body, config_.target);
  if (!release) co_return fail(std::move(release).error());
  // Nullopt when the configured current_version does not parse; that case and an equal or older
  // manifest version both give no update.
  const auto order = compare_versions(release->version, config_.current_version);
  std::lock_guard lock(mutex_);
  // Dropped whatever the outcome, so install needs a download made after the latest check.
  verified_.reset();
  if (!order || *order <= 0) {
    release_.reset();
    co_return std::optional<UpdateRelease>();
  }
  release_ = *release;
  co_return std::optional<UpdateRelease>(std::move(*release));
}

Result<void> Updater::verify(const UpdateRelease& release, std::string_view package) const {
  return verify_update_signature(config_.public_key, release.signature, package);
}

Task<Result<std::size_t>> Updater::download() {
  std::optional<UpdateRelease> release;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock, which is released before the fetch awaits.
    release = release_;
  }
  if (!release) co_return fail("no update is available: check for one first");
  auto package = co_await fetch_(release->url, kPackageMaxBytes);
  if (!package) co_return fail(std::move(package).error());
  if (auto ok = verify(*release, *package); !ok) co_return fail(std::move(ok).error());
  const std::size_t size = package->size();
  std::lock_guard lock(mutex_);
  // Stored only after verify succeeds; the size returned is that of the verified package.
  verified_ = std::move(*package);
  co_return size;
}

Result<void> Updater::install() {
  std::lock_guard lock(mutex_);
  if (!verified_) return fail("no verified update has been downloaded");
  return fail("installing updates is not supported on Linux");
}

}  // namespace dk::platform
