/*
 * mkdtemp makes a uniquely named folder under the system temp folder, and TempDir owns it until
 * its destructor removes the whole tree. Copying is deleted, so only one object removes a given
 * folder. read_file and write_file move whole files as raw bytes, and write_file first creates any
 * missing parent folders.
 */
#pragma once
// A scratch folder per test (removed with everything in it), and whole-file reads and writes.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace dk::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dk-test-XXXXXX").string();
    // mkdtemp fills in the Xs inside tmpl's own buffer, which is why the pattern is kept in a
    // modifiable string.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as an empty string, because the failed stream yields no
  // characters.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace dk::test
