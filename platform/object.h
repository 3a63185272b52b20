#pragma once
// Base of every object a window can hold as a named member (controls and
// worker threads alike).
#include <string>

namespace vt {

class Object {
public:
    virtual ~Object() = default;
    // The framework class name, e.g. "Listbox", "PushButton", "Thread".
    virtual const char *className() const = 0;
    // True when this object is of class `cls` or derives from it.
    virtual bool isA(const std::string &cls) const { return cls == className(); }
};

} // namespace vt
