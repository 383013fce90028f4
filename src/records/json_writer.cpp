#include "records/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace dk::json {
namespace {

// Which bytes need an escape: 0 none, 'u' the \u00XX form, else the letter after the backslash.
constexpr auto kEscapes = [] {
  struct Table { char c[256]; } t{};
  for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
  t.c[0x08] = 'b';
  t.c[0x09] = 't';
  t.c[0x0A] = 'n';
  t.c[0x0C] = 'f';
  t.c[0x0D] = 'r';
  t.c[static_cast<unsigned char>('"')] = '"';
  t.c[static_cast<unsigned char>('\\')] = '\\';
  return t;
}();

// Lays out shortest digits `digits` with decimal exponent `exp10` (value = d.ddd x 10^exp10) by the positional
// window [lo, hi].
void lay_out(std::string& out, bool negative, std::string_view digits, int exp10, int lo, int hi) {
  if (negative) out.push_back('-');
  const int n = static_cast<int>(digits.size());
  if (exp10 >= lo && exp10 <= hi) {
    if (exp10 < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp10 - 1), '0');
      out += digits;
    } else if (n <= exp10 + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exp10 + 1 - n), '0');
      out += ".0";
    } else {
      const std::size_t whole = static_cast<std::size_t>(exp10) + 1;  // exp10 >= 0 here
      out.append(digits.substr(0, whole));
      out.push_back('.');
      out.append(digits.substr(whole));
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.push_back('e');
  out.push_back(exp10 < 0 ? '-' : '+');
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, exp10 < 0 ? -exp10 : exp10);
  out.append(buf, r.ptr);
}

template <class F>
void write_float(std::string& out, F v, int lo, int hi) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  char digits[32];
  int n = 0;
  while (p < r.ptr && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int exp10 = 0;
  ++p;  // 'e'
  bool exp_negative = *p == '-';
  ++p;
  std::from_chars(p, r.ptr, exp10);
  if (exp_negative) exp10 = -exp10;
  lay_out(out, negative, std::string_view(digits, static_cast<std::size_t>(n)), exp10, lo, hi);
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* run = text.data();
  const char* end = run + text.size();
  for (const char* p = run; p < end; ++p) {
    char e = kEscapes.c[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, p);
    out.push_back('\\');
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(*p);
      out += "u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(e);
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_f64(std::string& out, double v) { write_float(out, v, -5, 15); }

void write_f32(std::string& out, float v) { write_float(out, v, -6, 12); }

}  // namespace dk::json
