/*
 * Zero-pads a number to the decimal width of a reference value.
 */
#include "conversion/ketazoroe.h"

namespace vt::GModule {

std::string MG_Ketazoroe(std::int64_t number, std::int64_t reference) {
    std::string text = std::to_string(number);
    const std::size_t width = std::to_string(reference).size();
    // 7 against 100 gives "007"; -5 gives "-05".
    if (text.size() < width) text.insert(number < 0 ? 1 : 0, width - text.size(), '0');
    return text;
}

} // namespace vt::GModule
