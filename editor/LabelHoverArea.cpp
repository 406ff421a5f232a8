#include "LabelHoverArea.h"

namespace vi1
{
// Component defaults throughout: it is transparent to the eye, not to the mouse.
LabelHoverArea::LabelHoverArea() = default;

}  // namespace vi1
