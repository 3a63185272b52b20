#pragma once
// Leading zeros for serial numbers.
#include <cstdint>
#include <string>

namespace vt::GModule {

// The decimal text of `number`, padded with zeros in front until it is as long
// as the decimal text of `reference` (a minus sign counts as one character of
// either). The zeros go after the minus sign of a negative number. A number as
// long as the reference, or longer, comes back unchanged; nothing is cut.
std::string MG_Ketazoroe(std::int64_t number, std::int64_t reference);

} // namespace vt::GModule
