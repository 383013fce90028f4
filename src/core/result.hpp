#pragma once
// The result type of every operation that can fail for outside reasons: a value or the error text the page sees.
#include <boost/system/result.hpp>
#include <string>
#include <utility>

namespace dk {

// The error text of a Result. It is a std::string in every use, but a type of its own so that a Result<std::string>
// can be built from a plain string (`return text;`) without ambiguity.
// It is built only through fail() (or with the tag), never from a bare string.
struct ErrorText : std::string {
  struct FromText {};
  ErrorText() = default;
  ErrorText(FromText, std::string text) : std::string(std::move(text)) {}
};

// Result<T>::value() on an error is a programmer fault: it throws the error text as std::runtime_error.
[[noreturn]] void throw_exception_from_error(const ErrorText& error, const boost::source_location& loc);

template <class T>
using Result = boost::system::result<T, ErrorText>;

// The error side of any Result: `return fail("store is not open");`
struct Failure {
  std::string text;
  template <class T>
  operator Result<T>() && {  // NOLINT(google-explicit-constructor)
    return Result<T>(boost::system::in_place_error, ErrorText::FromText{}, std::move(text));
  }
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

}  // namespace dk
