// Fuzzes the signature sniffer and the PostScript header reader with the same
// bytes: neither may read outside its input (the sanitizers watch), the
// sniffer must not look past 2048 bytes, and every text the header reader
// gives back must be UTF-8.
#include "identify/illustrator.h"
#include "identify/kakuchoshi.h"
#include "platform/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void requireUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = vt::utf8::next(s, i);
        if (vt::utf8::isInvalid(c)) std::abort();
    }
}

bool isLowerAlnum(std::string_view s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);

    const std::string_view ext = vt::Kakuchoshi::MG_KakuchoshiHanbetu(in);
    if (ext.size() > 4 || !isLowerAlnum(ext)) std::abort();
    if (size > 2048) {
        // A copy of exactly 2048 bytes, so that a read past them is caught.
        const std::string prefix(in.substr(0, 2048));
        if (vt::Kakuchoshi::MG_KakuchoshiHanbetu(prefix) != ext) std::abort();
    }

    using namespace vt::illustrator;
    const PostScriptHeader h = MG_ReadFormatPS(in, true);
    const std::int32_t kind = MG_EpsKind(h);
    if (kind < 0 || kind > 2) std::abort();
    for (const std::string *s : {&h.ai_Title, &h.ai_CreatorTool, &h.ai_CreateDate, &h.ai_Version, &h.ai_ID[0],
                                 &h.ai_ID[1], &h.ai_Color_Process})
        requireUtf8(*s);
    for (const std::string &s : h.ai_Color_Custom) requireUtf8(s);
    requireUtf8(MP_SJISdecode(in));
    return 0;
}
