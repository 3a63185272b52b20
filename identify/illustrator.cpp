/*
 * Reads the DSC header lines at the start of a PostScript or EPS file into a PostScriptHeader, and
 * sorts such a file into a kind from the version text it yields. MG_ReadFormatPS turns every line
 * end into a CR, splits the text into lines and keeps the value of each known keyword line. It
 * then fills the header, decoding PostScript string escapes and Shift JIS text through
 * MP_KakkoSakujo and MP_SJISdecode, and appends a version suffix from VersionSuffix. MG_EpsKind
 * reads a header, or bytes parsed as Shift JIS, and classifies it by the text it finds in
 * ai_Version.
 */
#include "identify/illustrator.h"

#include "platform/encoding.h"

#include <cmath>
#include <cstddef>

namespace vt::illustrator {
namespace {

using namespace std::literals;

// Only ASCII A to Z are lowered, so bytes of multibyte Shift JIS or UTF-8 text compare unchanged.
constexpr char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// `text` begins with `prefix`, ASCII letter case ignored.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    // Besides the obvious answer, this check keeps text[i] in range in the loop below.
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (foldAscii(text[i]) != foldAscii(prefix[i])) return false;
    return true;
}

// Tries a case-ignoring prefix match at every offset; an empty needle matches at offset 0.
bool containsNoCase(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (startsWithNoCase(text.substr(i), needle)) return true;
    return false;
}

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// The rest of a header line after its keyword and the one byte after it.
std::string_view valueAfter(std::string_view line, std::size_t keywordLength) {
    // Skips the keyword and the byte after it, normally the space after the colon: "%%Title: (a)"
    // with keyword length 8 gives "(a)". A line no longer than keyword plus one byte gives an
    // empty value.
    return line.size() > keywordLength + 1 ? line.substr(keywordLength + 1) : std::string_view{};
}

// Empty parts are kept, so n separators give n + 1 parts, and text without one gives the whole
// text: "(a) (b)" split at ") (" gives "(a" and "b)".
std::vector<std::string_view> splitAt(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

enum class Keyword { Creator, AI8Version, For, Title, CreationDate, ProcessColors, CustomColors };

struct KeywordRow {
    std::string_view text;
    Keyword keyword;
};

constexpr KeywordRow kKeywords[] = {
    {"%%Creator:"sv, Keyword::Creator},
    {"%%AI8_CreatorVersion:"sv, Keyword::AI8Version},
    {"%%For:"sv, Keyword::For},
    {"%%Title:"sv, Keyword::Title},
    {"%%CreationDate:"sv, Keyword::CreationDate},
    {"%%DocumentProcessColors:"sv, Keyword::ProcessColors},
    {"%%DocumentCustomColors:"sv, Keyword::CustomColors},
};

} // namespace

// Removes at most one '(' in front and one ')' at the end, each on its own: "(abc)" and "abc)"
// both give "abc".
std::string MP_KakkoSakujo(std::string_view text) {
    if (!text.empty() && text.front() == '(') text.remove_prefix(1);
    if (!text.empty() && text.back() == ')') text.remove_suffix(1);
    return std::string(text);
}

// Without a backslash the value is converted as a whole, or copied when it is not Shift JIS.
std::string MP_SJISdecode(std::string_view value, bool shiftJIS) {
    if (value.find('\\') == std::string_view::npos)
        return shiftJIS ? ConvertShiftJISToUTF8(value) : std::string(value);
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i++];
        if (c != '\\') {
            bytes.push_back(c);
            continue;
        }
        // A trailing lone backslash is dropped.
        if (i == value.size()) break; // a backslash at the end stands for nothing
        // Up to three octal digits make one byte, kept to its low 8 bits: "\101" gives 65, "\12x"
        // gives 10 then 'x', and "\777" (511) gives 255.
        if (isOctal(value[i])) {
            unsigned code = 0;
            for (int digits = 0; digits < 3 && i < value.size() && isOctal(value[i]); ++digits)
                code = code * 8 + static_cast<unsigned>(value[i++] - '0');
            bytes.push_back(static_cast<char>(code & 0xFF));
            continue;
        }
        // For any other escape the backslash is dropped and the byte kept, so "\(" gives "(".
        const char e = value[i++];
        switch (e) {
        case 'n': bytes.push_back('\n'); break;
        case 'r': bytes.push_back('\r'); break;
        case 't': bytes.push_back('\t'); break;
        case 'b': bytes.push_back('\b'); break;
        case 'f': bytes.push_back('\f'); break;
        default: bytes.push_back(e); break; // \\, \(, \) and any other byte
        }
    }
    // The unescaped bytes are taken as Shift JIS.
    return ConvertShiftJISToUTF8(bytes);
}

// Reads the decimal number after the first "(R)", cut at any second "(R)", with leading spaces and
// tabs skipped.
std::string_view VersionSuffix(std::string_view text) {
    constexpr std::string_view kMark = "(R)"sv;
    const std::size_t mark = text.find(kMark);
    if (mark == std::string_view::npos) return {};
    std::string_view field = text.substr(mark + kMark.size());
    field = field.substr(0, field.find(kMark));
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);

    // The leading decimal number, with at most one decimal point.
    double number = 0;
    std::size_t i = 0;
    for (; i < field.size() && isDigit(field[i]); ++i) number = number * 10 + (field[i] - '0');
    if (i < field.size() && field[i] == '.') {
        double scale = 0.1;
        for (++i; i < field.size() && isDigit(field[i]); ++i, scale /= 10) number += (field[i] - '0') * scale;
    }
    constexpr std::string_view kSuffixes[] = {
        "  ( CS )"sv,  "  ( CS2 )"sv, "  ( CS3 )"sv, "  ( CS4 )"sv, "  ( CS5 )"sv,
        "  ( CS6 )"sv, "  ( CS7 )"sv, "  ( CS8 )"sv, "  ( CS9 )"sv,
    };
    // Only 10.5 up to but not including 19.5 have a suffix; rounding gives 11 to 19, which index 0
    // to 8: "…(R) 16.0" rounds to 16, index 5, "  ( CS6 )". No number reads as 0 and gives an
    // empty suffix.
    if (!(number >= 10.5 && number < 19.5)) return {};
    const auto whole = static_cast<int>(std::floor(number + 0.5));
    return kSuffixes[whole - 11];
}

void MG_ReadFormatPS(PostScriptHeader &into, std::string_view head, bool shiftJIS) {
    // A head that does not start with "%!PS" (case ignored) leaves `into` untouched.
    if (!startsWithNoCase(head, "%!PS"sv)) return;
    const auto text = [shiftJIS](std::string_view bytes) {
        return shiftJIS ? ConvertShiftJISToUTF8(bytes) : std::string(bytes);
    };

    // Every line end becomes a CR.
    std::string data;
    data.reserve(head.size());
    // A CR LF pair becomes one CR, and a lone LF becomes a CR: "a\r\nb\nc" gives "a\rb\rc".
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r' && i + 1 < head.size() && head[i + 1] == '\n') ++i;
        data.push_back(head[i] == '\n' ? '\r' : head[i]);
    }
    const std::string_view all = data;

    std::string_view epsf;
    if (const std::size_t at = all.find("EPSF-"sv); at != std::string_view::npos) {
        // Up to 20 bytes from the first "EPSF-" anywhere in the head, cut at its line end:
        // "%!PS-Adobe-3.0 EPSF-3.0" gives "EPSF-3.0".
        epsf = all.substr(at, 20);
        epsf = epsf.substr(0, epsf.find('\r'));
    }

    std::string_view creator, ai8Version, title, date, processColors;
    std::vector<std::string_view> forParts;
    std::vector<std::string_view> customColors;
    const std::vector<std::string_view> lines = splitAt(all, "\r"sv);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        const KeywordRow *row = nullptr;
        for (const KeywordRow &k : kKeywords) {
            // The first row whose keyword begins the line wins, case ignored. A later line with
            // the same keyword overwrites the earlier value, except custom colors, which add up.
            if (startsWithNoCase(line, k.text)) {
                row = &k;
                break;
            }
        }
        if (!row) continue;
        const std::string_view value = valueAfter(line, row->text.size());
        switch (row->keyword) {
        case Keyword::Creator:
            creator = value;
            // A creator value holding that literal is cut before its first 'x', or kept whole when
            // it has none.
            if (contains(value, "Photoshop"sv)) creator = value.substr(0, value.find('x'));
            break;
        case Keyword::AI8Version: ai8Version = value; break;
        // The parts keep a stray '(' or ')' at the ends, which MP_KakkoSakujo strips later.
        case Keyword::For: forParts = splitAt(value, ") ("sv); break;
        case Keyword::Title: title = value; break;
        case Keyword::CreationDate: date = value; break;
        case Keyword::ProcessColors: processColors = value; break;
        case Keyword::CustomColors:
            customColors.push_back(value);
            // Each "%%+" line that follows adds its value, skipping the three marker bytes and one
            // more: "%%+ (Blue)" gives "(Blue)".
            for (std::size_t c = n + 1; c < lines.size() && lines[c].substr(0, 3) == "%%+"sv; ++c)
                customColors.push_back(valueAfter(lines[c], 3));
            break;
        }
    }

    // Set only when still empty. The fixed prefix ends in "(R)" so that VersionSuffix can read the
    // version written after it.
    if (into.ai_CreatorTool.empty() && !ai8Version.empty()) {
        const std::string tool = "Adobe Illustrator(R) " + std::string(ai8Version);
        into.ai_CreatorTool = text(tool);
        into.ai_CreatorTool += VersionSuffix(tool);
    }
    // Built as the EPSF mark, two spaces, then the creator and its suffix; fields already set by
    // an earlier read are kept.
    if (into.ai_Version.empty()) {
        if (!epsf.empty()) into.ai_Version = text(epsf) + "  ";
        into.ai_Version += text(creator);
        into.ai_Version += VersionSuffix(creator);
    }
    if (into.ai_CreateDate.empty()) into.ai_CreateDate = text(date);
    // Fills only empty slots, up to whichever is fewer of ai_ID's slots and the For parts.
    for (std::size_t k = 0; k < into.ai_ID.size() && k < forParts.size(); ++k)
        if (into.ai_ID[k].empty()) into.ai_ID[k] = MP_SJISdecode(MP_KakkoSakujo(forParts[k]), shiftJIS);
    // Unlike the fields above, the title and process colors are overwritten on every read, even
    // with empty text, and custom colors are appended.
    into.ai_Title = MP_SJISdecode(MP_KakkoSakujo(title), shiftJIS);
    into.ai_Color_Process = text(processColors);
    for (std::string_view entry : customColors)
        into.ai_Color_Custom.push_back(MP_SJISdecode(MP_KakkoSakujo(entry), shiftJIS));
}

PostScriptHeader MG_ReadFormatPS(std::string_view head, bool shiftJIS) {
    PostScriptHeader header;
    MG_ReadFormatPS(header, head, shiftJIS);
    return header;
}

EpsKind MG_EpsKind(const PostScriptHeader &header) {
    // Returns 1 when ai_Version contains the first text, 2 when it contains the second, and 0
    // otherwise; both checks ignore case.
    if (containsNoCase(header.ai_Version, "Adobe Illustrator"sv)) return 1;
    if (containsNoCase(header.ai_Version, "Adobe Photoshop"sv)) return 2;
    return 0;
}

// The raw bytes are always parsed as Shift JIS.
EpsKind MG_EpsKind(std::string_view data) { return MG_EpsKind(MG_ReadFormatPS(data, true)); }

} // namespace vt::illustrator
