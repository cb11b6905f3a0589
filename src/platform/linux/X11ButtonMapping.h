#pragma once

#include <cstdint>
#include <span>

namespace ombrix::platform::x11 {

// The logical button that physical button `physical` stands for under the pointer's
// button mapping as GetPointerMapping reports it: element i is the logical number of
// physical button i + 1, 0 turns that button off. A button the mapping does not
// list keeps its number.
constexpr uint32_t logicalButton(uint32_t physical, std::span<const uint8_t> mapping)
{
    if (physical == 0 || physical > mapping.size())
        return physical;
    return mapping[physical - 1];
}

} // namespace ombrix::platform::x11
