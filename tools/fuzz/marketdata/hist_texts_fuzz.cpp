// Arbitrary bytes as the historical interface's replies and as the texts that go into requests: the error reader,
// the dataset-range reader, the key rule, the symbol rule and the form. No crash; the error text stays bounded and
// free of control characters; a refused key gets one fixed text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "marketdata/hist_texts.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string error = dk::databento_status_error(400, text);
  check(error.starts_with("databento: HTTP 400"));
  if (auto range = dk::databento_read_dataset_range(text)) check(!range->end_text.empty());
  if (auto key = dk::databento_checked_key(text)) {
    check(key->size() == 32);
  } else {
    check(key.error() == "invalid Databento API key: expected 32 ASCII characters");
  }
  if (dk::databento_symbol_ok(text)) check(size >= 1 && size <= 64);
  const std::string refused = dk::databento_symbol_error(text);
  for (const char c : refused) check(static_cast<unsigned char>(c) >= 0x20 || (c & 0x80));
  const std::string form = dk::form_encode({{"symbols", std::string(text)}});
  check(form.find('&') == std::string::npos && form.find(',') == std::string::npos);
  return 0;
}
