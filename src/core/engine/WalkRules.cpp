#include "engine/WalkRules.h"

namespace engine {

SubfolderStep subfolderStep(bool isLink, unsigned depth, bool limitDepth)
{
    if (limitDepth && depth >= 1)
        return SubfolderStep::NotEntered;
    if (isLink)
        return SubfolderStep::LinkSkipped;
    if (depth >= kMaxWalkDepth)
        return SubfolderStep::TooDeep;
    return SubfolderStep::Enter;
}

} // namespace engine
