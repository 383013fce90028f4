// The codec of the pnl messages, instantiated once for the whole program.
#include "rithmic/messages.hpp"

namespace dk::rithmic {

DK_RITHMIC_PNL_MESSAGES(DK_RITHMIC_INSTANTIATE)

}  // namespace dk::rithmic
