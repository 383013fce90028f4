#include "records/json_writer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "records/number_chars.hpp"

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
char* lay_out(char* at, bool negative, std::string_view digits, int exp10, int lo, int hi) {
  if (negative) *at++ = '-';
  // A few bytes each: plain loops, not calls to memcpy and memset.
  const auto put = [&at](std::string_view text) {
    for (const char c : text) *at++ = c;
  };
  const auto zeros = [&at](int count) {
    for (int i = 0; i < count; ++i) *at++ = '0';
  };
  const int n = static_cast<int>(digits.size());
  if (exp10 >= lo && exp10 <= hi) {
    if (exp10 < 0) {
      put("0.");
      zeros(-exp10 - 1);
      put(digits);
    } else if (n <= exp10 + 1) {
      put(digits);
      zeros(exp10 + 1 - n);
      put(".0");
    } else {
      const std::size_t whole = static_cast<std::size_t>(exp10) + 1;  // exp10 >= 0 here
      put(digits.substr(0, whole));
      *at++ = '.';
      put(digits.substr(whole));
    }
    return at;
  }
  *at++ = digits[0];
  if (n > 1) {
    *at++ = '.';
    put(digits.substr(1));
  }
  *at++ = 'e';
  *at++ = exp10 < 0 ? '-' : '+';
  return std::to_chars(at, at + 8, exp10 < 0 ? -exp10 : exp10).ptr;
}

// Any finite non-zero value: its shortest round-trip digits in scientific form, laid out by the window.
char* write_laid_out(char* at, double v, int lo, int hi) {
  char buf[64];  // [-]d[.ddd]e(+|-)XX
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
  return lay_out(at, negative, std::string_view(digits, static_cast<std::size_t>(n)), exp10, lo, hi);
}

char* put_text(char* at, std::string_view text) { return std::copy(text.begin(), text.end(), at); }

// NaN and the infinities as null, the zeros as 0.0 and -0.0; true when `v` was one of them.
template <class F>
bool write_special(char*& at, F v) {
  if (!std::isfinite(v)) {
    at = put_text(at, "null");
    return true;
  }
  if (v == 0) {
    at = put_text(at, std::signbit(v) ? "-0.0" : "0.0");
    return true;
  }
  return false;
}

// 64-bit floats: two shortcuts give the laid-out text at once (both stay inside the positional window), else the
// general way.
char* write_double(char* at, double v) {
  constexpr int kLo = -5;
  constexpr int kHi = 15;
  if (write_special(at, v)) return at;
  // A whole number below 2^53 is exact, so its shortest digits are its integer digits (then ".0").
  if (std::fabs(v) < 9'007'199'254'740'992.0 && v == std::trunc(v)) {
    return put_text(std::to_chars(at, at + 24, static_cast<std::int64_t>(v)).ptr, ".0");
  }
  // The shortest plain form, when positional with a fraction, holds the same shortest digits; other forms (an
  // exponent, or a large whole number written out exactly) take the general way.
  char* const end = std::to_chars(at, at + kMaxNumberChars, v).ptr;
  bool fraction = false;
  for (const char* p = at; p < end; ++p) {
    if (*p == 'e') return write_laid_out(at, v, kLo, kHi);
    fraction = fraction || *p == '.';
  }
  return fraction ? end : write_laid_out(at, v, kLo, kHi);
}

// The shortest digits of a 32-bit float by Giulietti's Schubfach: the same digits and exponent as the shortest
// scientific form of std::to_chars (compared on every float), at a fraction of its cost, for answers that write
// millions of them. kPow10[k + 31] = ceil(10^k * 2^(63 - floor(log2 10^k))), k from -31 to 45.
constexpr std::uint64_t kPow10[] = {
    0x81CEB32C4B43FCF5, 0xA2425FF75E14FC32, 0xCAD2F7F5359A3B3F, 0xFD87B5F28300CA0E,
    0x9E74D1B791E07E49, 0xC612062576589DDB, 0xF79687AED3EEC552, 0x9ABE14CD44753B53,
    0xC16D9A0095928A28, 0xF1C90080BAF72CB2, 0x971DA05074DA7BEF, 0xBCE5086492111AEB,
    0xEC1E4A7DB69561A6, 0x9392EE8E921D5D08, 0xB877AA3236A4B44A, 0xE69594BEC44DE15C,
    0x901D7CF73AB0ACDA, 0xB424DC35095CD810, 0xE12E13424BB40E14, 0x8CBCCC096F5088CC,
    0xAFEBFF0BCB24AAFF, 0xDBE6FECEBDEDD5BF, 0x89705F4136B4A598, 0xABCC77118461CEFD,
    0xD6BF94D5E57A42BD, 0x8637BD05AF6C69B6, 0xA7C5AC471B478424, 0xD1B71758E219652C,
    0x83126E978D4FDF3C, 0xA3D70A3D70A3D70B, 0xCCCCCCCCCCCCCCCD, 0x8000000000000000,
    0xA000000000000000, 0xC800000000000000, 0xFA00000000000000, 0x9C40000000000000,
    0xC350000000000000, 0xF424000000000000, 0x9896800000000000, 0xBEBC200000000000,
    0xEE6B280000000000, 0x9502F90000000000, 0xBA43B74000000000, 0xE8D4A51000000000,
    0x9184E72A00000000, 0xB5E620F480000000, 0xE35FA931A0000000, 0x8E1BC9BF04000000,
    0xB1A2BC2EC5000000, 0xDE0B6B3A76400000, 0x8AC7230489E80000, 0xAD78EBC5AC620000,
    0xD8D726B7177A8000, 0x878678326EAC9000, 0xA968163F0A57B400, 0xD3C21BCECCEDA100,
    0x84595161401484A0, 0xA56FA5B99019A5C8, 0xCECB8F27F4200F3A, 0x813F3978F8940985,
    0xA18F07D736B90BE6, 0xC9F2C9CD04674EDF, 0xFC6F7C4045812297, 0x9DC5ADA82B70B59E,
    0xC5371912364CE306, 0xF684DF56C3E01BC7, 0x9A130B963A6C115D, 0xC097CE7BC90715B4,
    0xF0BDC21ABB48DB21, 0x96769950B50D88F5, 0xBC143FA4E250EB32, 0xEB194F8E1AE525FE,
    0x92EFD1B8D0CF37BF, 0xB7ABC627050305AE, 0xE596B7B0C643C71A, 0x8F7E32CE7BEA5C70,
    0xB35DBF821AE4F38C,
};

int floor_log2_pow10(int e) { return (e * 1741647) >> 19; }
int floor_log10_pow2(int e) { return (e * 1262611) >> 22; }
int floor_log10_three_quarters_pow2(int e) { return (e * 1262611 - 524031) >> 22; }

std::uint32_t round_to_odd(std::uint64_t g, std::uint32_t cp) {
  const unsigned __int128 p = static_cast<unsigned __int128>(g) * cp;
  const auto y1 = static_cast<std::uint32_t>(p >> 64);
  const auto y0 = static_cast<std::uint32_t>(p >> 32);
  return y1 | (y0 > 1 ? 1U : 0U);
}

struct Decimal32 {
  std::uint32_t digits = 0;  // without trailing zeros
  int exponent = 0;          // value = digits * 10^exponent
};

// `bits`: a positive, finite, non-zero float.
Decimal32 shortest_decimal(std::uint32_t bits) {
  const std::uint32_t fraction = bits & 0x7FFFFFU;
  const std::uint32_t biased = bits >> 23;
  const std::uint32_t c = biased != 0 ? (fraction | 0x800000U) : fraction;
  const int q = biased != 0 ? static_cast<int>(biased) - 150 : -149;
  const bool even = c % 2 == 0;
  const bool closer_below = fraction == 0 && biased > 1;
  const std::uint32_t cbl = 4 * c - 2 + (closer_below ? 1 : 0);
  const std::uint32_t cb = 4 * c;
  const std::uint32_t cbr = 4 * c + 2;
  const int k = closer_below ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  const int h = q + floor_log2_pow10(-k) + 1;
  const std::uint64_t g = kPow10[-k + 31];
  const std::uint32_t vbl = round_to_odd(g, cbl << h);
  const std::uint32_t vb = round_to_odd(g, cb << h);
  const std::uint32_t vbr = round_to_odd(g, cbr << h);
  const std::uint32_t lower = vbl + (even ? 0 : 1);
  const std::uint32_t upper = vbr - (even ? 0 : 1);
  Decimal32 out{vb / 4, k};
  const std::uint32_t s = out.digits;
  bool decided = false;
  if (s >= 10) {
    const std::uint32_t sp = s / 10;
    const bool up_inside = lower <= 40 * sp;
    const bool wp_inside = 40 * sp + 40 <= upper;
    if (up_inside != wp_inside) {
      out = {sp + (wp_inside ? 1 : 0), k + 1};
      decided = true;
    }
  }
  if (!decided) {
    const bool u_inside = lower <= 4 * s;
    const bool w_inside = 4 * s + 4 <= upper;
    if (u_inside != w_inside) {
      out.digits = s + (w_inside ? 1 : 0);
    } else {
      const std::uint32_t mid = 4 * s + 2;
      out.digits = s + ((vb > mid || (vb == mid && (s & 1) != 0)) ? 1 : 0);
    }
  }
  while (out.digits % 10 == 0) {
    out.digits /= 10;
    ++out.exponent;
  }
  return out;
}

char* write_single(char* at, float v) {
  if (write_special(at, v)) return at;
  const auto bits = std::bit_cast<std::uint32_t>(v);
  const Decimal32 decimal = shortest_decimal(bits & 0x7FFFFFFFU);
  int n = 1;
  for (std::uint32_t rest = decimal.digits; rest >= 10; rest /= 10) ++n;
  const int exp10 = decimal.exponent + n - 1;
  if (exp10 < -6 || exp10 > 12) {
    char digits[16];
    std::to_chars(digits, digits + sizeof digits, decimal.digits);
    return lay_out(at, (bits >> 31) != 0, std::string_view(digits, static_cast<std::size_t>(n)), exp10, -6, 12);
  }
  // Positional: the digits written in place (the same text lay_out gives).
  if ((bits >> 31) != 0) *at++ = '-';
  if (exp10 < 0) {
    *at++ = '0';
    *at++ = '.';
    for (int i = -1; i > exp10; --i) *at++ = '0';
    return std::to_chars(at, at + 10, decimal.digits).ptr;
  }
  char* const start = at;
  at = std::to_chars(at, at + 10, decimal.digits).ptr;
  if (n <= exp10 + 1) {
    for (int i = n; i <= exp10; ++i) *at++ = '0';
    *at++ = '.';
    *at++ = '0';
    return at;
  }
  char* const point = start + exp10 + 1;
  for (char* p = at; p > point; --p) *p = p[-1];
  *point = '.';
  return at + 1;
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

char* write_i64(char* at, std::int64_t v) { return std::to_chars(at, at + 24, v).ptr; }

// Positional from 1e-5 up to below 1e16 for 64-bit floats, from 1e-6 up to below 1e13 for 32-bit ones.
char* write_f64(char* at, double v) { return write_double(at, v); }

char* write_f32(char* at, float v) { return write_single(at, v); }

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  out.append(buf, write_i64(buf, v));
}

void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_f64(std::string& out, double v) {
  char buf[kMaxNumberChars];
  out.append(buf, write_f64(buf, v));
}

void write_f32(std::string& out, float v) {
  char buf[kMaxNumberChars];
  out.append(buf, write_f32(buf, v));
}

}  // namespace dk::json
