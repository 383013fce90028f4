// The codec of the time bar messages, instantiated once for the whole program.
#include "rithmic/messages.hpp"

namespace dk::rithmic {

DK_RITHMIC_TIME_BAR_MESSAGES(DK_RITHMIC_INSTANTIATE)

}  // namespace dk::rithmic
