#pragma once
// Design records: the stored design-time values of a window or of one member,
// applied by property name, in record order, before any handler is bound.
//
// Records live in code as typed tables. Names are matched without regard to
// letter case ("MacProcID" sets MacProcId); a property the record leaves out
// keeps the value it had.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vt {

struct Color {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Color &) const = default;
};

using PropertyValue = std::variant<std::string, std::int32_t, bool, Color>;

struct PropertyEntry {
    const char *name;
    PropertyValue value;
};

using PropertyRecord = std::vector<PropertyEntry>;

// The lowest 32-bit integer: the Index of a control that belongs to no set.
inline constexpr std::int32_t kNoIndex = INT32_MIN;

} // namespace vt
