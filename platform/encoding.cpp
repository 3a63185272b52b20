#include "platform/encoding.h"

#include "platform/utf8.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace vt {

namespace {

constexpr const char *kShiftJISTable = "ibm-943_P15A-2003"; // Windows-31J

// Unmappable, illegal and irregular sequences become one U+FFFD each.
void toUnicodeReplacement(const void *, UConverterToUnicodeArgs *args, const char *, int32_t,
                          UConverterCallbackReason reason, UErrorCode *err) {
    if (reason > UCNV_IRREGULAR) return; // reset, close, clone: nothing to write
    static const UChar replacement = 0xFFFD;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

// Characters Shift_JIS lacks become "?".
void fromUnicodeQuestionMark(const void *, UConverterFromUnicodeArgs *args, const UChar *, int32_t, UChar32,
                             UConverterCallbackReason reason, UErrorCode *err) {
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    ucnv_cbFromUWriteBytes(args, "?", 1, 0, err);
}

struct ConverterCloser {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// One converter per thread, opened on first use; nullptr when ICU lacks the
// table (the conversions then degrade as documented at their call sites).
UConverter *shiftJIS() {
    thread_local ConverterPtr cnv = [] {
        UErrorCode ec = U_ZERO_ERROR;
        ConverterPtr c(ucnv_open(kShiftJISTable, &ec));
        if (U_FAILURE(ec)) return ConverterPtr();
        ucnv_setToUCallBack(c.get(), toUnicodeReplacement, nullptr, nullptr, nullptr, &ec);
        ucnv_setFromUCallBack(c.get(), fromUnicodeQuestionMark, nullptr, nullptr, nullptr, &ec);
        if (U_FAILURE(ec)) return ConverterPtr();
        return c;
    }();
    return cnv.get();
}

void appendUtf16AsUtf8(const std::u16string &u, std::string &out) {
    const auto *p = reinterpret_cast<const UChar *>(u.data());
    const auto n = static_cast<int32_t>(u.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(p, i, n, c);
        if (U_IS_SURROGATE(c)) c = 0xFFFD; // cannot come from the converter; be safe anyway
        utf8::append(out, static_cast<char32_t>(c));
    }
}

// Converts a run of UTF-16 to Shift_JIS bytes appended to out.
void flushToShiftJIS(UConverter *cnv, std::u16string &run, std::string &out) {
    if (run.empty()) return;
    ucnv_resetFromUnicode(cnv);
    const auto *src = reinterpret_cast<const UChar *>(run.data());
    const UChar *const srcEnd = src + run.size();
    char buf[1024];
    UErrorCode ec;
    do {
        ec = U_ZERO_ERROR;
        char *target = buf;
        ucnv_fromUnicode(cnv, &target, buf + sizeof buf, &src, srcEnd, nullptr, true, &ec);
        out.append(buf, static_cast<std::size_t>(target - buf));
    } while (ec == U_BUFFER_OVERFLOW_ERROR);
    if (U_FAILURE(ec)) out.push_back('?'); // cannot happen with our callback; never lose the slot silently
    run.clear();
}

bool isAscii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

} // namespace

std::string ConvertUTF8ToShiftJIS(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    UConverter *cnv = shiftJIS();
    std::u16string run;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t c = utf8::next(utf8, i);
        if (c < 0x80 || utf8::isInvalid(c) || !cnv) {
            if (cnv) flushToShiftJIS(cnv, run, out);
            out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        } else if (c < 0x10000) {
            run.push_back(static_cast<char16_t>(c));
        } else {
            run.push_back(static_cast<char16_t>(U16_LEAD(c)));
            run.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    if (cnv) flushToShiftJIS(cnv, run, out);
    return out;
}

std::string ConvertShiftJISToUTF8(std::string_view sjis) {
    std::string out;
    out.reserve(sjis.size() * 3 / 2);
    UConverter *cnv = shiftJIS();
    // The table maps a few control bytes to other control characters (0x1A,
    // 0x1C, 0x7F), so bytes 0x00-0x7F that stand on their own are copied here
    // and only runs of other characters go through ICU. A run never ends
    // between a lead byte and its trail byte, so it decodes on its own.
    std::size_t i = 0;
    while (i < sjis.size()) {
        const std::size_t runStart = i;
        while (i < sjis.size()) {
            const auto b = static_cast<unsigned char>(sjis[i]);
            if (b < 0x80) break;
            const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
            std::size_t n = 1;
            if (lead && i + 1 < sjis.size()) {
                const auto t = static_cast<unsigned char>(sjis[i + 1]);
                if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) n = 2;
            }
            i += n;
        }
        if (i > runStart) {
            const std::string_view run = sjis.substr(runStart, i - runStart);
            if (!cnv) {
                for (std::size_t k = 0; k < run.size(); ++k) utf8::append(out, 0xFFFD);
            } else {
                ucnv_resetToUnicode(cnv);
                std::u16string u;
                const char *src = run.data();
                const char *const srcEnd = src + run.size();
                UChar buf[1024];
                UErrorCode ec;
                do {
                    ec = U_ZERO_ERROR;
                    UChar *target = buf;
                    ucnv_toUnicode(cnv, &target, buf + 1024, &src, srcEnd, nullptr, true, &ec);
                    u.append(reinterpret_cast<const char16_t *>(buf), static_cast<std::size_t>(target - buf));
                } while (ec == U_BUFFER_OVERFLOW_ERROR);
                if (U_FAILURE(ec)) u.push_back(u'\uFFFD');
                appendUtf16AsUtf8(u, out);
            }
        }
        if (i < sjis.size()) out.push_back(sjis[i++]); // a byte 0x00-0x7F on its own
    }
    return out;
}

namespace {

// True when the character comes back from Shift_JIS as itself.
bool roundTripsExactly(char32_t c) {
    std::string one;
    utf8::append(one, c);
    const std::string sjis = ConvertUTF8ToShiftJIS(one);
    if (sjis == "?" && c != U'?') return false;
    return ConvertShiftJISToUTF8(sjis) == one;
}

} // namespace

std::string ShiftJISRoundTrip(std::string_view text) {
    // Every character stays as it is: one that comes back from Shift_JIS
    // exactly would only be replaced by itself, and one that does not is
    // left alone. The only change is a base character and a following mark
    // that canonically compose into a character Shift_JIS holds exactly
    // (か + U+3099 into が): the trip through Shift_JIS gives that composed
    // character. Nothing else is normalised, so a compatibility ideograph
    // (U+F929) or the angstrom sign (U+212B) is never turned into another
    // character.
    if (isAscii(text)) return std::string(text);
    UErrorCode ec = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(ec);
    if (U_FAILURE(ec) || !nfc) return std::string(text);
    if (text.size() <= static_cast<std::size_t>(INT32_MAX)) {
        ec = U_ZERO_ERROR;
        // Text in NFC holds no pair that composes.
        if (nfc->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), ec) &&
            U_SUCCESS(ec))
            return std::string(text);
    }

    std::string out;
    out.reserve(text.size());
    // The current base character and the marks after it that did not
    // compose with it, in their order. The canonical composition rule
    // applies: a mark composes with the base unless a mark of the same or a
    // higher combining class stands between them.
    bool haveBase = false;
    char32_t base = 0;
    std::string marks;
    std::uint8_t lastMarkClass = 0; // of the last mark in marks
    auto flush = [&] {
        if (haveBase) utf8::append(out, base);
        out += marks;
        haveBase = false;
        marks.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = utf8::next(text, i);
        if (utf8::isInvalid(c)) {
            flush();
            utf8::append(out, c);
            continue;
        }
        const std::uint8_t cls = nfc->getCombiningClass(static_cast<UChar32>(c));
        if (haveBase && (marks.empty() || lastMarkClass < cls)) {
            const UChar32 composed = nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(c));
            if (composed >= 0 && roundTripsExactly(static_cast<char32_t>(composed))) {
                base = static_cast<char32_t>(composed);
                continue;
            }
        }
        if (cls == 0) {
            flush();
            haveBase = true;
            base = c;
        } else {
            utf8::append(marks, c);
            lastMarkClass = cls;
        }
    }
    flush();
    return out;
}

} // namespace vt
