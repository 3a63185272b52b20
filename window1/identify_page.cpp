// The main window's EPS check: which program wrote an EPS file, from its head.
#include "identify/illustrator.h"
#include "window1/window1.h"

namespace vt {

std::int32_t Window1::MP_Check_EPS(const std::string &data) { return illustrator::MG_EpsKind(data); }

} // namespace vt
