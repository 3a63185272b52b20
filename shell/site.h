#pragma once
// The Vandry Tools web site: its one address, and the opener that shows an
// address in the user's default browser. The Help menu's web-site command and
// the About window's contextual row both open WebSiteAddress().
#include <functional>
#include <string>

namespace vt {

// The address of the project's web site.
const std::string &WebSiteAddress();

// Opens `address` in the default browser. A failure is not reported: the
// browser simply does not come up.
void ShowURL(const std::string &address);

// Opens WebSiteAddress().
void OpenWebSite();

// Replaces the browser hand-off (tests); an empty function restores it.
using UrlOpener = std::function<void(const std::string &address)>;
void SetUrlOpenerForTesting(UrlOpener opener);

} // namespace vt
