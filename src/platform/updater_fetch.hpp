#pragma once
// The updater's downloads over the shared HTTP client stack.
#include <string>

#include "platform/updater.hpp"

namespace dk::platform {

// GETs with the product's user agent, a time-out per request, redirects followed (the package's signature, not
// its address, is what is trusted) and a body limit per call; a status outside 2xx fails with its text.
// `extra_ca_file`: a PEM file trusted besides the system store (tests).
UpdateFetch http_update_fetch(std::string extra_ca_file = {});

}  // namespace dk::platform
