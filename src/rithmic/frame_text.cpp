/*
 * Prints FrameText: GoogleTest's PrintTo adds quotes, while the stream operator writes the text
 * bare.
 */
#include "rithmic/frame_text.hpp"

#include <ostream>

namespace dk::rithmic {

void PrintTo(const FrameText& text, std::ostream* out) { *out << '"' << text.view() << '"'; }

std::ostream& operator<<(std::ostream& out, const FrameText& text) { return out << text.view(); }

}  // namespace dk::rithmic
