#include "core/result.hpp"

#include <stdexcept>

namespace boost {

void throw_exception_from_error(const std::string& error, const boost::source_location& loc) {
  boost::throw_exception(std::runtime_error(error), loc);
}

}  // namespace boost
