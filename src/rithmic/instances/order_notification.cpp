// The codec of the order notification messages, instantiated once for the whole program.
#include "rithmic/messages.hpp"

namespace dk::rithmic {

DK_RITHMIC_ORDER_NOTIFICATION_MESSAGES(DK_RITHMIC_INSTANTIATE)

}  // namespace dk::rithmic
