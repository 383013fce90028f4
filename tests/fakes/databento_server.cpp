/*
 * Encodes DBN streams and serves them from an HTTPS fake. Records share one header builder that
 * fixes the instrument at 5482, the same id `dbn_stream` maps its symbol to. `dbn_stream` wraps
 * records behind a prelude and a v1 or v2/v3 metadata block. The range handler decodes the form
 * and Basic user, then records the call, copies the script and hold under `mutex_`, and waits for
 * `gather_` arrivals. It runs the script and hold outside the lock so calls overlap and
 * `most_in_flight_` can count them.
 */
#include "fakes/databento_server.hpp"

#include <cstring>
#include <thread>

namespace dk::fakes {
namespace {

template <class T>
void put(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Takes the length in words directly, 12 for a trade and 14 for OHLCV.
std::string header(std::uint8_t words, std::uint8_t rtype, std::uint64_t ts_event) {
  std::string out;
  put<std::uint8_t>(out, words);
  put<std::uint8_t>(out, rtype);
  put<std::uint16_t>(out, 1);
  put<std::uint32_t>(out, 5482);
  put<std::uint64_t>(out, ts_event);
  return out;
}

// Keeps at most width-1 characters so a NUL always ends the field, for example "GLBX.MDP3" in 16
// becomes 9 characters and 7 NULs.
std::string fixed_text(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width - 1);
  out.resize(width, '\0');
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A '+' becomes a space. '%' followed by two hex digits inside the text becomes one byte. Any
// other '%', including one too close to the end, is copied as is.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Splits on '&' and then at the first '=' of each pair. A pair without '=' maps to an empty value,
// an empty pair maps "" to "", and a repeated key keeps its last value.
std::map<std::string, std::string> parse_form(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const std::size_t eq = pair.find('=');
    out[form_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return out;
}

// Accumulates 6 bits per character and emits a byte whenever 8 are pending. Decoding stops at the
// first character outside the alphabet, so '=' padding ends it. For example "dTo=" gives 117 then
// 58, that is "u:". High bits of `bits` wrap harmlessly because only the low 8 bits are kept.
std::string base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const std::size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) break;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

Reply octets(std::string body) {
  Reply r;
  r.status = 200;
  r.headers = {{"Content-Type", "application/octet-stream"}};
  r.body = std::move(body);
  return r;
}

}  // namespace

// 16 + 8 + 4 + 4 single bytes + 8 + 4 + 4 = 48 bytes, with a fixed price and a second timestamp of
// ts_event + 1000.
std::string dbn_trade(std::uint64_t ts_event, std::uint32_t size, char side) {
  std::string out = header(12, 0x00, ts_event);
  put<std::int64_t>(out, 3'720'250'000'000);
  put<std::uint32_t>(out, size);
  out.push_back('T');
  out.push_back(side);
  put<std::uint8_t>(out, 0x81);
  put<std::uint8_t>(out, 0);
  put<std::uint64_t>(out, ts_event + 1000);
  put<std::int32_t>(out, 19251);
  put<std::uint32_t>(out, 1170380);
  return out;
}

// 16 + 5×8 = 56 bytes, hence 14 words.
std::string dbn_ohlcv(std::uint64_t ts_event, std::int64_t open, std::int64_t high, std::int64_t low,
                      std::int64_t close, std::uint64_t volume, std::uint8_t rtype) {
  std::string out = header(14, rtype, ts_event);
  put(out, open);
  put(out, high);
  put(out, low);
  put(out, close);
  put(out, volume);
  return out;
}

// The stream is "DBN", the version byte, the u32 metadata length, then the metadata and the
// records. Symbol fields are 22 bytes wide in v1 and 71 otherwise.
std::string dbn_stream(int version, const std::vector<std::string>& records, const std::string& symbol) {
  const std::size_t width = version == 1 ? 22 : 71;
  std::string meta;
  meta += fixed_text("GLBX.MDP3", 16);
  put<std::uint16_t>(meta, 6);
  put<std::uint64_t>(meta, 1'609'160'400'000'000'000);
  put<std::uint64_t>(meta, 1'609'200'000'000'000'000);
  put<std::uint64_t>(meta, 0);
  // Both branches take 58 bytes: 8+3+47 in v1 and 3+2+53 later.
  if (version == 1) {
    put<std::uint64_t>(meta, ~std::uint64_t{0});
    put<std::uint8_t>(meta, 3);
    put<std::uint8_t>(meta, 0);
    put<std::uint8_t>(meta, 0);
    meta.append(47, '\0');
  } else {
    put<std::uint8_t>(meta, 3);
    put<std::uint8_t>(meta, 0);
    put<std::uint8_t>(meta, 0);
    put<std::uint16_t>(meta, static_cast<std::uint16_t>(width));
    meta.append(53, '\0');
  }
  put<std::uint32_t>(meta, 0);  // schema definition length
  put<std::uint32_t>(meta, 1);  // symbols
  meta += fixed_text(symbol, width);
  put<std::uint32_t>(meta, 0);  // partial
  put<std::uint32_t>(meta, 0);  // not found
  put<std::uint32_t>(meta, 1);  // mappings
  meta += fixed_text(symbol, width);
  put<std::uint32_t>(meta, 1);
  put<std::uint32_t>(meta, 20201228);
  put<std::uint32_t>(meta, 20201229);
  meta += fixed_text("5482", width);
  // Only v3 pads the metadata to a multiple of 8, for example 205 bytes gains 3 NULs; the outer %
  // 8 adds none when it is already aligned.
  if (version == 3) meta.append((8 - meta.size() % 8) % 8, '\0');
  std::string out = "DBN";
  out.push_back(static_cast<char>(version));
  // The length counts the metadata only, not the 8-byte prelude.
  put<std::uint32_t>(out, static_cast<std::uint32_t>(meta.size()));
  out += meta;
  for (const std::string& r : records) out += r;
  return out;
}

FakeDatabento::FakeDatabento() : server(HttpServer::Options{.tls = true}) {
  script_ = [](const RangeCall&) { return records(3, {}); };
  server.on("POST", "/v0/timeseries.get_range", [this](const ReceivedRequest& request) {
    RangeCall call;
    call.form = parse_form(request.body);
    call.authorization = request.header("Authorization").value_or("");
    // Only "Basic " credentials are decoded; `basic_user` is the text before the first ':'.
    if (call.authorization.starts_with("Basic ")) {
      const std::string pair = base64_decode(std::string_view(call.authorization).substr(6));
      call.basic_user = pair.substr(0, pair.find(':'));
    }
    Script script;
    std::chrono::milliseconds hold{0};
    {
      // Numbers calls by arrival. The script and hold are copied so that on_range or hold_replies
      // during a call do not affect it.
      std::lock_guard lock(mutex_);
      call.number = calls_.size() + 1;
      calls_.push_back(call);
      script = script_;
      hold = hold_;
      ++in_flight_;
      most_in_flight_ = std::max(most_in_flight_, in_flight_);
    }
    {
      // notify_all lets earlier waiters recheck the count. The wait ends at `gather_` arrivals or
      // after 10 s, and passes at once while `gather_` is 0.
      std::unique_lock lock(mutex_);
      arrived_.notify_all();
      arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return calls_.size() >= gather_; });
    }
    // The script runs without the lock, so calls can be in flight together.
    Reply reply = script(call);
    if (hold.count() > 0) std::this_thread::sleep_for(hold);
    {
      std::lock_guard lock(mutex_);
      --in_flight_;
    }
    return reply;
  });
  server.on("GET", "/v0/metadata.get_dataset_range", Reply::json(404, R"({"detail":"not scripted"})"));
}

void FakeDatabento::on_range(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

// Replaces the default 404 route.
void FakeDatabento::on_dataset_range(Reply reply) { server.on("GET", "/v0/metadata.get_dataset_range", reply); }

void FakeDatabento::hold_replies(std::chrono::milliseconds hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

void FakeDatabento::gather_replies(std::size_t count) {
  std::lock_guard lock(mutex_);
  gather_ = count;
}

std::vector<RangeCall> FakeDatabento::range_calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeDatabento::most_in_flight() const {
  std::lock_guard lock(mutex_);
  return most_in_flight_;
}

Reply FakeDatabento::records(int version, const std::vector<std::string>& records) {
  return octets(zstd_compress(dbn_stream(version, records)));
}

Reply FakeDatabento::vendor_error(int status, const std::string& detail) {
  std::string escaped;
  for (const char c : detail) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return Reply::json(status, "{\"detail\":\"" + escaped + "\"}");
}

// Trims the DBN bytes before compressing, so the zstd frame is whole but the stream is short. A
// cut larger than the stream leaves it empty.
Reply FakeDatabento::cut_records(int version, const std::vector<std::string>& records, std::size_t cut) {
  std::string bytes = dbn_stream(version, records);
  bytes.resize(bytes.size() - std::min(cut, bytes.size()));
  return octets(zstd_compress(bytes));
}

// Drops the frame's last 4 bytes, or all of them when fewer.
Reply FakeDatabento::cut_frame(int version, const std::vector<std::string>& records) {
  std::string frame = zstd_compress(dbn_stream(version, records));
  frame.resize(frame.size() - std::min<std::size_t>(4, frame.size()));
  return octets(frame);
}

Reply FakeDatabento::stall() {
  Reply r;
  r.hang = true;
  return r;
}

}  // namespace dk::fakes
