// The local model runtime's readers of outside bytes: the first byte picks the reader, the rest is its input.
// The unpacker runs into a fresh folder that must afterwards hold nothing but plain files and folders, all inside.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "llm_runtime/archive_unpack.hpp"
#include "llm_runtime/hwfit_text.hpp"
#include "llm_runtime/repo_listing.hpp"

namespace {

void check_unpack(std::string_view bytes) {
  static const std::filesystem::path root = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dk-unpack-fuzz-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(tmpl.data()));
  }();
  const auto target = root / "t";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(target);
  (void)dk::unpack_tar_gz_memory(bytes, target);
  for (const auto& e : std::filesystem::directory_iterator(root))
    if (e.path() != target) std::abort();  // something written beside the target
  for (const auto& e : std::filesystem::recursive_directory_iterator(target)) {
    const auto st = e.symlink_status();
    if (!std::filesystem::is_regular_file(st) && !std::filesystem::is_directory(st)) std::abort();
    struct stat raw {};
    if (::lstat(e.path().c_str(), &raw) == 0 && (raw.st_mode & (S_ISUID | S_ISGID)) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: check_unpack(text); break;
    case 1: {
      auto listing = dk::parse_repo_listing(text);
      auto choice = dk::choose_quant_from(listing, "Q4_K_M");
      if (listing) {
        if (auto f = dk::pick_single_file(*listing, choice.quant)) {
          const auto name = dk::local_model_name("org/name", f->path);
          if (name.find('/') != std::string::npos) std::abort();
          (void)dk::encode_path_segments(f->path);
        }
      }
      break;
    }
    case 2: (void)dk::parse_nvidia_smi(text); break;
    case 3: (void)dk::parse_sysfs_vram(text); (void)dk::nvidia_fault_text(text); break;
    case 4: (void)dk::parse_meminfo(text); break;
    case 5:
      if (auto p = dk::hwfit_params_from_name(text); p && (*p < 0.1 || *p > 2000)) std::abort();
      break;
  }
  return 0;
}
