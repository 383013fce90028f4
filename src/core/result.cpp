/*
 * Throws a Result's error text as std::runtime_error, attaching the caller's source location.
 */
#include "core/result.hpp"

#include <boost/throw_exception.hpp>

#include <stdexcept>

namespace dk {

void throw_exception_from_error(const ErrorText& error, const boost::source_location& loc) {
  boost::throw_exception(std::runtime_error(error), loc);
}

}  // namespace dk
