// The codec of the session messages, instantiated once for the whole program.
#include "rithmic/messages.hpp"

namespace dk::rithmic {

DK_RITHMIC_SESSION_MESSAGES(DK_RITHMIC_INSTANTIATE)

}  // namespace dk::rithmic
