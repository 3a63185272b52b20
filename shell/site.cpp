/*
 * Opens an address in the default browser through a strict QUrl parse and QDesktopServices, or
 * hands it to the test opener when one is set. An address that does not parse is dropped.
 */
#include "shell/site.h"

#include <QDesktopServices>
#include <QUrl>

namespace vt {

namespace {
UrlOpener &opener() {
    static UrlOpener f;
    return f;
}
} // namespace

const std::string &WebSiteAddress() {
    static const std::string address = "https://vandry-tools.example/";
    return address;
}

void ShowURL(const std::string &address) {
    if (opener()) {
        opener()(address);
        return;
    }
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())),
                   QUrl::StrictMode);
    if (url.isValid()) QDesktopServices::openUrl(url);
}

void OpenWebSite() { ShowURL(WebSiteAddress()); }

void SetUrlOpenerForTesting(UrlOpener f) { opener() = std::move(f); }

} // namespace vt
