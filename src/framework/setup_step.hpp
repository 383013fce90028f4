#pragma once
// One subsystem's part of the set-up step (open the store, start the recorders, load the stored keys): the back end
// runs the list in order once logging is installed. A failure is logged at Error under the step's name as
// "{on_failure}: {error}" and start-up goes on.
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "framework/app_handle.hpp"

namespace dk {

struct SetupStep {
  std::string name;
  std::string on_failure;
  std::function<Result<void>(AppHandle&)> run;
};

using SetupSteps = std::vector<SetupStep>;

}  // namespace dk
