#pragma once
// The hand-made feed fixtures of tests/events/data.
#include <string>

#include "fakes/feed_server.hpp"

namespace dk::test {

inline std::string fixture_path(const std::string& name) { return std::string(DK_EVENTS_DATA) + "/" + name; }
inline std::string fixture(const std::string& name) { return fakes::read_file(fixture_path(name)); }

}  // namespace dk::test
