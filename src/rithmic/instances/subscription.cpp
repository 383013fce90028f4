// The codec of the subscription messages, instantiated once for the whole program.
#include "rithmic/messages.hpp"

namespace dk::rithmic {

DK_RITHMIC_SUBSCRIPTION_MESSAGES(DK_RITHMIC_INSTANTIATE)

}  // namespace dk::rithmic
