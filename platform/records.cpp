/*
 * Resolves design-record entries against a class's declared properties, then either applies them
 * through the caller's setter or reports the first mismatch. PropertyClass::find walks from the
 * class to its root through base, so a name the class declares is found before the same spelling
 * in a base. resolve turns a failed lookup or a type mismatch into a message, which ApplyRecord
 * throws as RecordError and CheckRecord returns.
 */
#include "platform/records.h"

#include <cctype>

namespace vt {
namespace {

// Compares byte by byte through std::tolower of the unsigned char value, so only single-byte
// letters fold, and strings of different lengths never match.
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

// Unlike find, class names compare exactly: is("pushbutton") is false for PushButton.
bool PropertyClass::is(std::string_view cls) const {
    for (const PropertyClass *c = this; c; c = c->base)
        if (cls == c->name) return true;
    return false;
}

const PropertyDecl *PropertyClass::find(std::string_view name) const {
    for (const PropertyClass *c = this; c; c = c->base)
        for (const PropertyDecl &d : c->properties)
            if (sameNameIgnoringCase(d.name, name)) return &d;
    return nullptr;
}

// Relies on the variant's alternative order (string, int32, bool, Color), and any index past 2 is
// taken as Color.
PropertyType TypeOf(const PropertyValue &v) {
    switch (v.index()) {
    case 0: return PropertyType::String;
    case 1: return PropertyType::Integer;
    case 2: return PropertyType::Boolean;
    default: return PropertyType::Color;
    }
}

const char *TypeName(PropertyType t) {
    switch (t) {
    case PropertyType::String: return "string";
    case PropertyType::Integer: return "integer";
    case PropertyType::Boolean: return "Boolean";
    case PropertyType::Color: return "colour";
    }
    return "?";
}

namespace {

// The declaration an entry resolves to, or the reason it does not.
const PropertyDecl *resolve(const PropertyClass &cls, const PropertyEntry &e, std::string &problem) {
    const PropertyDecl *d = cls.find(e.name);
    if (!d) {
        problem = std::string(cls.name) + " declares no property " + e.name;
        return nullptr;
    }
    if (d->type != TypeOf(e.value)) {
        problem = std::string(cls.name) + "." + d->name + " is a " + TypeName(d->type) +
                  ", the record gives a " + TypeName(TypeOf(e.value));
        return nullptr;
    }
    return d;
}

} // namespace

// Entries before a bad one have already been handed to set when RecordError is thrown, so a
// failing record is left partly applied.
void ApplyRecord(const PropertyClass &cls, const PropertyRecord &record,
                 const std::function<void(const PropertyDecl &, const PropertyValue &)> &set) {
    for (const PropertyEntry &e : record) {
        std::string problem;
        const PropertyDecl *d = resolve(cls, e, problem);
        if (!d) throw RecordError(problem);
        set(*d, e.value);
    }
}

std::string CheckRecord(const PropertyClass &cls, const PropertyRecord &record) {
    for (const PropertyEntry &e : record) {
        std::string problem;
        if (!resolve(cls, e, problem)) return problem;
    }
    return {};
}

} // namespace vt
