#pragma once
// Design records: the stored design-time values of a window or of one member,
// applied by property name, in record order, before any handler is bound.
//
// Records live in code as typed tables. Names are matched without regard to
// letter case ("MacProcID" sets MacProcId); a property the record leaves out
// keeps the value it had.
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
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

// ---------------------------------------------------------------------------
// Declared properties and the one generic apply path.
//
// Every class that takes design records declares its own properties in a
// table (name and type) and names its base class; a record entry is looked up
// in the class's table first, then in its bases', without regard to letter
// case. The record's value must carry the declared type.

namespace vt {

enum class PropertyType : std::uint8_t { String, Integer, Boolean, Color };

struct PropertyDecl {
    const char *name; // as declared ("MacProcId", "MultiLine")
    PropertyType type;
};

struct PropertyClass {
    const char *name;          // "PushButton", "RectControl", "Window"...
    const PropertyClass *base; // nullptr at the root
    std::span<const PropertyDecl> properties;

    // This class or one of its bases has that name (exact).
    bool is(std::string_view cls) const;
    // The declaration of `name` (letter case ignored) in this class or a base.
    const PropertyDecl *find(std::string_view name) const;
};

PropertyType TypeOf(const PropertyValue &v);
const char *TypeName(PropertyType t);

// A record that names a property its class does not declare, or gives a value
// of another type than the declared one.
class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Applies `record` entry by entry, in record order: each entry is resolved
// against `cls` and handed to `set` with its declaration (so the setter sees
// the declared spelling). Throws RecordError on an unknown name or a type
// mismatch, before calling `set` for that entry.
void ApplyRecord(const PropertyClass &cls, const PropertyRecord &record,
                 const std::function<void(const PropertyDecl &, const PropertyValue &)> &set);

// Checks a whole record against a class without applying it; returns the
// first problem, or an empty string when every entry is declared with its type.
std::string CheckRecord(const PropertyClass &cls, const PropertyRecord &record);

} // namespace vt
