#pragma once
// Reading the header comments of a PostScript or EPS file, and telling from
// them whether Illustrator or Photoshop wrote it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::illustrator {

// Who wrote an EPS file: 1 Adobe Illustrator, 2 Adobe Photoshop, 0 anything else.
using EpsKind = std::int32_t;

// What a header says. Every text is UTF-8. A default-constructed header is
// the empty one that a fresh check starts from.
struct PostScriptHeader {
    std::string ai_Title;
    std::array<std::string, 4> ai_Thumbnails; // never filled from a header
    std::string ai_CreatorTool;
    std::string ai_CreateDate;
    std::string ai_ModifyDate;   // never filled from a header
    std::string ai_MetadataDate; // never filled from a header
    std::string ai_Version;
    std::array<std::string, 2> ai_ID; // the first two bracketed parts of "%%For:"
    std::string ai_Color_Process;
    std::vector<std::string> ai_Color_Custom;
};

// Parses `head` (the first bytes of a file) into `into`. Nothing happens
// unless `head` begins with "%!PS" (ASCII letter case ignored). `shiftJIS`
// says how the header's own bytes are encoded (true: Shift_JIS, false:
// UTF-8); escaped string values are always read as Shift_JIS.
//
// Parsing into a header that already holds values keeps the creator tool,
// version, creation date and ID elements that are not empty, replaces the
// title and the process colours, and appends further custom colours.
void MG_ReadFormatPS(PostScriptHeader &into, std::string_view head, bool shiftJIS);

// The header of `head` alone, parsed into an empty header.
PostScriptHeader MG_ReadFormatPS(std::string_view head, bool shiftJIS = true);

// The EPS kind: 1 when the version names Adobe Illustrator, else 2 when it
// names Adobe Photoshop, else 0 (ASCII letter case ignored).
EpsKind MG_EpsKind(const PostScriptHeader &header);

// The EPS kind of a file's first bytes, read as a Shift_JIS header. 0 for
// anything that does not begin with "%!PS", a folder's marker included.
EpsKind MG_EpsKind(std::string_view data);

// The text without one leading "(" and then without one trailing ")".
std::string MP_KakkoSakujo(std::string_view text);

// Decodes the escapes of a PostScript string value as PostScript does: a
// backslash and one to three octal digits give one byte (value modulo 256),
// \n \r \t \b \f \\ \( \) their characters, and a backslash before any other
// byte gives that byte; a backslash at the end is dropped. The decoded bytes
// are read as Shift_JIS. A value without a backslash is read in the header's
// own encoding (`shiftJIS`). The result is always UTF-8.
std::string MP_SJISdecode(std::string_view value, bool shiftJIS = true);

// "  ( CS )" to "  ( CS9 )" for the version numbers 11 to 19 that follow the
// first "(R)" in `text`; the empty text for anything else.
std::string_view VersionSuffix(std::string_view text);

} // namespace vt::illustrator
