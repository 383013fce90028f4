#pragma once
// The result type of every operation that can fail for outside reasons: a value or the error text the page sees.
#include <boost/system/result.hpp>
#include <string>
#include <type_traits>
#include <utility>

namespace boost {
// Result<T>::value() on an error is a programmer fault: it throws the error text as std::runtime_error.
[[noreturn]] void throw_exception_from_error(const std::string& error, const boost::source_location& loc);
}  // namespace boost

namespace dk {

template <class T>
using Result = boost::system::result<T, std::string>;

// The error side of any Result: `return fail("store is not open");` (unambiguous even for Result<std::string>).
struct Failure {
  std::string text;
  template <class T>
  operator Result<T>() && {  // NOLINT(google-explicit-constructor)
    return Result<T>(boost::system::in_place_error, std::move(text));
  }
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

// The value side, for when T is itself a string and `return value;` would be ambiguous: `return ok(text);`
template <class T>
Result<std::decay_t<T>> ok(T&& value) {
  return Result<std::decay_t<T>>(boost::system::in_place_value, std::forward<T>(value));
}

}  // namespace dk
