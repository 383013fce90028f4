// The codec of the market data messages, instantiated once for the whole program.
#include "rithmic/messages.hpp"

namespace dk::rithmic {

DK_RITHMIC_MARKET_DATA_MESSAGES(DK_RITHMIC_INSTANTIATE)

}  // namespace dk::rithmic
