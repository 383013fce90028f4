// Any bytes as a book-history file: the reader never reads past the end and re-encodes what it read byte for byte;
// the history command's text written straight from the file is the record writer's text of the same columns; then
// a prune and an append on those bytes leave a file of whole columns that reads back with the new column last.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "kraken_book/book_file.hpp"
#include "kraken_book/book_history.hpp"
#include "records/codec.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::filesystem::path& scratch() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kraken-book-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder / dk::kraken_book_file_name("F");
  }();
  return path;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<dk::StoredBookColumn> columns = dk::kraken_decode_book_file(bytes);
  const std::optional<std::size_t> whole = dk::kraken_book_whole_length(bytes);
  std::string again(dk::kBookFileMagic);
  for (const dk::StoredBookColumn& column : columns) again += dk::kraken_encode_stored_column(column);
  if (whole) {
    check(*whole <= size);
    check(again.size() == *whole);
    check(std::equal(again.begin(), again.end(), bytes.begin()));  // byte for byte (NaN payloads included)
  } else {
    check(columns.empty());
  }

  const std::filesystem::path& path = scratch();
  { std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size)); }
  const std::int64_t now = columns.empty() ? 1'700'000'000'000 : columns.back().t;
  check(dk::kraken_book_history_json(path.parent_path(), "F", now) ==
        dk::json::to_json(dk::kraken_load_book_history(path.parent_path(), "F", now)));
  dk::kraken_prune_book_file(path, now);
  dk::BookFrame frame{"F", 1.5, {{1, 2}}, {{3, 4}}, std::nullopt, std::nullopt};
  dk::kraken_append_book_column(path, frame, now);
  const std::string after = read_all(path);
  check(dk::kraken_book_whole_length(after) == after.size());
  const std::vector<dk::StoredBookColumn> read = dk::kraken_decode_book_file(after);
  check(!read.empty() && read.back().t == (now < 0 ? 0 : now) && read.back().levels.size() == 2);
  std::error_code ec;
  std::filesystem::remove(path.string() + ".bad", ec);
  return 0;
}
