// Fuzzes the name split and the insert and delete edits with arbitrary bytes
// and counts: the split must give the name back, an insert must keep every
// byte of the name and of the text, a delete may only lose bytes, and a
// protected extension must come back unchanged.
#include "actions/nameedit.h"
#include "actions/namesplit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 9) return 0;
    std::int32_t n, m;
    std::memcpy(&n, data, 4);
    std::memcpy(&m, data + 4, 4);
    // Mostly small counts, so that the cuts fall inside the name.
    if (!(data[8] & 0x80)) {
        n %= 40;
        m %= 40;
    }
    const int mode = data[8] % 3;
    const bool flag = data[8] & 0x08, protect = data[8] & 0x10;
    const std::string_view rest(reinterpret_cast<const char *>(data + 9), size - 9);
    const std::size_t cut = rest.find('\x01');
    const std::string_view name = rest.substr(0, cut);
    const std::string_view text = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

    const vt::NameSplit split = vt::MG_KakuchoshiBunri(name);
    if (split.base + split.extension != name) std::abort();
    if (!split.extension.empty() &&
        (split.extension[0] != '.' || split.extension.size() < 2 || split.extension.size() > 10))
        std::abort();

    const std::string inserted =
        vt::MG_MojiTuika(name, text, static_cast<vt::InsertMode>(mode), flag, n, protect);
    if (inserted.size() != name.size() + text.size()) std::abort();
    if (protect && !inserted.ends_with(split.extension)) std::abort();

    const std::string deleted =
        vt::MG_MojiSakujo(name, static_cast<vt::DeleteMode>(mode), n, m, flag, protect);
    if (deleted.size() > name.size()) std::abort();
    if (protect && !deleted.ends_with(split.extension)) std::abort();
    return 0;
}
