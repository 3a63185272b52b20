#pragma once
// Work that must happen however a block is left (a return, an exception, a
// Cancel half-way):
//   auto done = vt::OnScopeExit([&] { running = false; });
// and `done.dismiss()` where the block ends in a way that no longer needs
// it. The one scope-exit guard of the program; write no other.
#include <QScopeGuard>

#include <utility>

namespace vt {

template <class F> [[nodiscard]] auto OnScopeExit(F &&f) { return qScopeGuard(std::forward<F>(f)); }

} // namespace vt
