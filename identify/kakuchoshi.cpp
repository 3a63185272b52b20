/*
 * Guesses a file's extension from its first bytes by walking a fixed table of signature rows in
 * order and returning the first result a row yields. Each row names a test kind: evaluate sends
 * pattern rows to the generic equal-at-offset and contains-in-window checks, and the other kinds
 * to dedicated functions for ISO media brands, compound documents, EPS, Illustrator PDF, JPEG and
 * gzip. Those dedicated tests carry their own offsets and windows and, except EPS and PDF, their
 * own results. Every view returned points into constant tables or literals, and every read is
 * bounded by the input's size.
 */
#include "identify/kakuchoshi.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vt::Kakuchoshi {
namespace {

using namespace std::literals;

// Two elementary tests. "Equal" ignores the case of ASCII letters only and is
// anchored at an offset; "contains" looks for exact bytes within a window.
constexpr unsigned char foldAscii(unsigned char c) {
    // Only 'A'..'Z' are folded; bytes 0x80 and up and all other bytes compare exactly, so binary
    // patterns match byte for byte.
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool equalAt(std::string_view in, std::size_t offset, std::string_view pattern) {
    // Bounds come first: an offset past the end, or too few bytes left for the pattern, is a
    // mismatch rather than a read outside `in`. An empty pattern matches at any offset up to the
    // size, which is why evaluate skips empty patterns.
    if (offset > in.size() || in.size() - offset < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (foldAscii(static_cast<unsigned char>(in[offset + i])) !=
            foldAscii(static_cast<unsigned char>(pattern[i])))
            return false;
    }
    return true;
}

// Clamped so a short input is searched whole: a 300-byte head with n = 500 gives all 300 bytes.
std::string_view window(std::string_view in, std::size_t n) { return in.substr(0, std::min(n, in.size())); }

bool contains(std::string_view haystack, std::string_view pattern) {
    return haystack.find(pattern) != std::string_view::npos;
}

enum class Test : std::uint8_t {
    EqualAny,    // equal at `where` to any pattern
    ContainsAny, // window `where` contains any pattern
    ContainsAll, // window `where` contains every pattern
    Brand,       // ISO media "ftyp" box and its major brand
    Compound,    // compound document and the code behind its header
    Eps,         // "%!PS-Adobe-" followed by "EPSF-" within 1024 bytes
    PdfAi,       // PDF written by Illustrator
    Jpeg,
    Gzip, // gzip with a stored name; "tar" in it makes it tgz
};

// evaluate reads `where` only for the three pattern kinds, as an offset for EqualAny and as a
// window length for the Contains kinds; for the other kinds it merely records the span their own
// function uses. Unused slots of `patterns` stay empty.
struct Row {
    Test test;
    std::uint16_t where;
    std::array<std::string_view, 5> patterns;
    std::string_view result;
};

// Evaluated top-down; the first row that passes decides. Window searches sit
// between fixed-offset tests on purpose: the order is part of the behaviour.
constexpr Row kSignatureTable[] = {
    {Test::ContainsAny, 500, {"H.264/MPEG-4"sv}, "mp4"sv},
    {Test::Brand, 4, {}, {}},
    {Test::Compound, 0, {}, {}},
    {Test::ContainsAny, 500, {"<html>"sv, "<HTML>"sv}, "html"sv},
    {Test::Eps, 1024, {}, "eps"sv},
    {Test::EqualAny, 0, {"%!PS-Adobe-"sv}, "ai"sv},
    {Test::PdfAi, 2048, {}, "ai"sv},
    {Test::EqualAny, 0, {"\x00\x00MMXPRa"sv}, "qxd"sv},
    {Test::Jpeg, 256, {}, "jpg"sv},
    {Test::EqualAny, 0, {"GIF89a"sv, "GIF87a"sv}, "gif"sv},
    {Test::EqualAny, 0, {"BM"sv}, "bmp"sv},
    {Test::EqualAny, 0, {"8BPS"sv}, "psd"sv},
    {Test::EqualAny, 0, {"\x89PNG\r\n\x1A"sv}, "png"sv},
    {Test::EqualAny, 0, {"%PDF-"sv}, "pdf"sv},
    {Test::EqualAny, 0, {"PK\x03\x04"sv}, "zip"sv},
    {Test::EqualAny, 2, {"-lh5-"sv}, "lzh"sv},
    {Test::Gzip, 25, {}, {}},
    {Test::EqualAny, 0, {"\x78\x01\x73\x0D\x62\x62"sv}, "dmg"sv},
    {Test::EqualAny, 0, {"Rar!"sv}, "rar"sv},
    {Test::EqualAny, 0, {"MZ\x90\x00\x03\x00\x00\x00\x04\x00"sv}, "exe"sv},
    {Test::EqualAny, 0, {"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"sv}, "wmv"sv},
    {Test::ContainsAny, 500, {"vidsWMV"sv, "vidswmv"sv}, "wmv"sv},
    {Test::EqualAny, 0, {"FLV\x01\x05"sv}, "flv"sv},
    {Test::EqualAny, 0, {"FWS\x04"sv}, "swf"sv},
    {Test::ContainsAny, 500, {"vidsDIVX"sv, "vidsdivx"sv, "DX50"sv}, "divx"sv},
    {Test::ContainsAny, 500, {"vidsmjpg"sv, "XVID"sv, "vidsx264"sv, "vidsmp43"sv, "vidsMP43"sv}, "avi"sv},
    {Test::EqualAny, 0, {"\x00\x00\x01\xBA\x21\x00\x01"sv, "\x00\x00\x01\xBA\x44\x00\x04"sv}, "mpg"sv},
    {Test::EqualAny, 0, {"ID3"sv}, "mp3"sv},
    {Test::EqualAny, 0, {"{\\rtf"sv}, "rtf"sv},
    {Test::EqualAny, 0, {"StuffIt "sv}, "sit"sv},
    {Test::EqualAny, 0, {"StuffIt!"sv}, "sitx"sv},
    {Test::EqualAny, 0, {"\x78\x5E\x73\x0D\x62\x62\x60\x60"sv, "\x78\xDA"sv, "\x78\x01"sv}, "dmg"sv},
    {Test::ContainsAll, 500, {"disk imagS"sv, "HFS"sv}, "dmg"sv},
    {Test::EqualAny, 1024, {"BD"sv}, "img"sv},
    {Test::EqualAny, 0, {"AC1.50"sv, "AC2.10"sv, "AC10"sv}, "dwg"sv},
    {Test::ContainsAll, 2048, {"disk image"sv, "Apple_HFS"sv}, "dmg"sv},
};

struct Brand {
    std::string_view code; // compared at offset 8; its length picks 4, 3 or 2 bytes
    std::string_view result;
};

constexpr std::string_view kThreeGppMarker = "mmp4"sv;

// Scanned in order and compared by prefix with ASCII case folded, so a three-byte code such as
// "3gp" also matches "3gp4" or "3GP5", and an earlier code wins over a later one sharing its
// bytes.
constexpr Brand kBrands[] = {
    {"isom"sv, "mp4"sv},   {"mp42"sv, "mp4"sv}, {"mp41"sv, "mp4"sv}, {"avc1"sv, "mp4"sv}, {"iso2"sv, "mp4"sv},
    {kThreeGppMarker, {}}, {"mp71"sv, "mp4"sv}, {"MSNV"sv, "mp4"sv}, {"MDAS"sv, "mp4"sv}, {"MDS"sv, "mp4"sv},
    {"MDX"sv, "mp4"sv},    {"3g2"sv, "3g2"sv},  {"3ge"sv, "3gp"sv},  {"3gp"sv, "3gp"sv},  {"3gg"sv, "3gp"sv},
    {"3gr"sv, "3gp"sv},    {"3gs"sv, "3gp"sv},  {"dvr"sv, "dvb"sv},  {"F4V"sv, "f4v"sv},  {"F4P"sv, "f4p"sv},
    {"F4A"sv, "f4a"sv},    {"F4B"sv, "f4b"sv},  {"JP2"sv, "jp2"sv},  {"jpm"sv, "jpm"sv},  {"jpx"sv, "jpx"sv},
    {"KDDI"sv, "3g2"sv},   {"M4A"sv, "m4a"sv},  {"M4B"sv, "m4b"sv},  {"M4P"sv, "m4p"sv},  {"M4V"sv, "m4v"sv},
    {"qt"sv, "mov"sv},
};

constexpr std::string_view kThreeGppTexts[] = {"3gp"sv, "3g2a"sv, "3ge"sv, "3gg"sv, "3gr"sv, "3gs"sv};

std::string_view brandTest(std::string_view in) {
    if (!equalAt(in, 4, "ftyp"sv)) return {};
    for (const Brand &b : kBrands) {
        if (!equalAt(in, 8, b.code)) continue;
        // For example, brand "mmp4" with "3g2a" anywhere in the first 500 bytes gives "3gp";
        // without any of those texts it gives "mp4".
        if (b.code != kThreeGppMarker) return b.result;
        const std::string_view w = window(in, 500);
        for (std::string_view t : kThreeGppTexts)
            if (contains(w, t)) return "3gp"sv;
        return "mp4"sv;
    }
    // An "ftyp" box with an unknown brand yields nothing, so the later rows are still tried.
    return {};
}

struct CompoundCode {
    std::string_view code;
    std::string_view result;
};

constexpr CompoundCode kCompoundCodes[] = {
    {"\xEC\xA5\xC1"sv, "doc"sv}, {"\x09\x08\x10"sv, "xls"sv}, {"\xFD\xFF\xFF"sv, "xls"sv},
    {"\x00\x6E\x1E"sv, "ppt"sv}, {"\xA0\x46\x1D"sv, "ppt"sv},
};

std::string_view compoundTest(std::string_view in) {
    if (!equalAt(in, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return {};
    // The 20 bytes at 509..528; the code starts at the first one that is not FF.
    constexpr std::size_t kFirst = 509, kEnd = 529;
    // The scan is clipped to the input: fewer than 510 bytes, or all 20 bytes FF, yields nothing.
    const std::size_t end = std::min(kEnd, in.size());
    for (std::size_t i = kFirst; i < end; ++i) {
        if (static_cast<unsigned char>(in[i]) == 0xFF) continue;
        // At most three bytes and never past 528; a code starting at 527 gets only two bytes and
        // then matches no entry, since the sizes must agree.
        const std::string_view code = in.substr(i, std::min<std::size_t>(3, end - i));
        for (const CompoundCode &c : kCompoundCodes)
            if (code.size() == c.code.size() && equalAt(code, 0, c.code)) return c.result;
        // Only the first non-FF byte is tried; a mismatch there ends the test instead of scanning
        // on.
        return {};
    }
    return {};
}

bool epsTest(std::string_view in) {
    constexpr std::string_view kAdobe = "%!PS-Adobe-"sv;
    const std::string_view w = window(in, 1024);
    const std::size_t at = w.find(kAdobe);
    if (at == std::string_view::npos) return false;
    // "EPSF-" counts only from the Adobe marker on, within the same 1024 bytes. A file starting
    // with the marker but lacking "EPSF-" falls through to the next row, which reports "ai".
    return contains(w.substr(at), "EPSF-"sv);
}

bool pdfFromIllustrator(std::string_view in) {
    const std::string_view w = window(in, 2048);
    if (!equalAt(w, 0, "%PDF-"sv)) return false;
    if (contains(w, "/Creator (Adobe Illustrator"sv)) return true;
    if (contains(w, "%%Creator: Adobe Illustrator"sv)) return true;
    constexpr std::string_view kTool = ":CreatorTool>"sv;
    const std::size_t at = w.find(kTool);
    if (at == std::string_view::npos) return false;
    // Up to 30 bytes after the tag, cut at the first '<': ":CreatorTool>Adobe Illustrator CS6</"
    // leaves "Adobe Illustrator CS6" and passes, while a name lying beyond the closing tag does
    // not count.
    std::string_view tail = w.substr(at + kTool.size(), 30);
    tail = tail.substr(0, tail.find('<'));
    return contains(tail, "Adobe Illustrator"sv);
}

// Returns the result, or the empty view to go on with the next row.
std::string_view jpegTest(std::string_view in) {
    // With this four-byte start, a missing "JFIF" at 6 ends the test at once, and the Exif and
    // 8BIM search below is not tried.
    if (equalAt(in, 0, "\xFF\xD8\xFF\xE0"sv)) return equalAt(in, 6, "JFIF"sv) ? "jpg"sv : std::string_view{};
    const std::string_view w = window(in, 256);
    if (contains(w, "JPEG8BIM"sv) || contains(w, "Exif"sv)) return "jpg"sv;
    return {};
}

std::string_view gzipTest(std::string_view in) {
    if (!equalAt(in, 0, "\x1F\x8B\x08\x08"sv)) return {};
    // The 25-byte window counts from the file's start, so "tar" must appear within the fixed
    // header or the first bytes after it.
    return contains(window(in, 25), "tar"sv) ? "tgz"sv : "gz"sv;
}

// Kinds with their own function return that function's result, so the row's `result` is not read
// for them; Eps and PdfAi turn a yes into the row's result.
std::string_view evaluate(const Row &row, std::string_view in) {
    switch (row.test) {
    case Test::EqualAny:
        // Empty slots are skipped, because an empty pattern would otherwise match at any EqualAny
        // offset and in any window.
        for (std::string_view p : row.patterns)
            if (!p.empty() && equalAt(in, row.where, p)) return row.result;
        return {};
    case Test::ContainsAny: {
        const std::string_view w = window(in, row.where);
        for (std::string_view p : row.patterns)
            if (!p.empty() && contains(w, p)) return row.result;
        return {};
    }
    case Test::ContainsAll: {
        // With the empty slots skipped, only the filled patterns must all appear; one missing
        // pattern fails the row.
        const std::string_view w = window(in, row.where);
        for (std::string_view p : row.patterns)
            if (!p.empty() && !contains(w, p)) return {};
        return row.result;
    }
    case Test::Brand: return brandTest(in);
    case Test::Compound: return compoundTest(in);
    case Test::Eps: return epsTest(in) ? row.result : std::string_view{};
    case Test::PdfAi: return pdfFromIllustrator(in) ? row.result : std::string_view{};
    case Test::Jpeg: return jpegTest(in);
    case Test::Gzip: return gzipTest(in);
    }
    // Reached only for a value outside the enumerators, which counts as no match.
    return {};
}

} // namespace

std::string_view MG_KakuchoshiHanbetu(std::string_view head) {
    for (const Row &row : kSignatureTable) {
        const std::string_view r = evaluate(row, head);
        // The first non-empty result wins, so the table order settles overlaps: "H.264/MPEG-4" in
        // the first 500 bytes gives "mp4" before any brand check, "<html>" beats the EPS test, and
        // the row "BD" at offset 1024 can pass only on inputs of at least 1026 bytes.
        if (!r.empty()) return r;
    }
    return {};
}

} // namespace vt::Kakuchoshi
