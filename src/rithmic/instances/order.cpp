// The codec of the order messages, instantiated once for the whole program.
#include "rithmic/messages.hpp"

namespace dk::rithmic {

DK_RITHMIC_ORDER_MESSAGES(DK_RITHMIC_INSTANTIATE)

}  // namespace dk::rithmic
