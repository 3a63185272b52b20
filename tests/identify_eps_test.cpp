// The PostScript header reader, its string escapes and the EPS kind.
#include "filelist/listcells.h"
#include "identify/illustrator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vt::illustrator;

// Ends every line, the last one too, with `end` (CR LF unless given), so the header reader always
// sees a terminated final line; cases that need bare CR or LF write their strings by hand.
std::string lines(std::initializer_list<const char *> ls, const char *end = "\r\n") {
    std::string s;
    for (const char *l : ls) s += std::string(l) + end;
    return s;
}

// An Illustrator 13 EPS header in CR LF lines, with a custom colour list continued by a "%%+" line
// and no thumbnail, modify or metadata lines, which is why WorkedExample expects those fields
// empty.
const std::string kExample = lines({
    "%!PS-Adobe-3.0 EPSF-3.0",
    "%%Creator: Adobe Illustrator(R) 13.0",
    "%%AI8_CreatorVersion: 13.0.0",
    "%%For: (designer) (studio)",
    "%%Title: (logo.eps)",
    "%%CreationDate: 5/1/08 10:00",
    "%%DocumentProcessColors: Cyan Black",
    "%%DocumentCustomColors: (Spot Red)",
    "%%+ (Spot Green)",
    "%%BoundingBox: 0 0 100 100",
});

// The version joins the EPSF word of the start line and the Creator text with two blanks and adds
// the suffix for major version 13; CreatorTool takes the "13.0.0" of the AI8_CreatorVersion line
// instead, and the For line's two bracketed parts go to ID[0] and ID[1] without their brackets.
TEST(PostScriptHeader, WorkedExample) {
    const PostScriptHeader h = MG_ReadFormatPS(kExample);
    EXPECT_EQ(h.ai_Version, "EPSF-3.0  Adobe Illustrator(R) 13.0  ( CS3 )");
    EXPECT_EQ(h.ai_CreatorTool, "Adobe Illustrator(R) 13.0.0  ( CS3 )");
    EXPECT_EQ(h.ai_ID[0], "designer");
    EXPECT_EQ(h.ai_ID[1], "studio");
    EXPECT_EQ(h.ai_Title, "logo.eps");
    EXPECT_EQ(h.ai_CreateDate, "5/1/08 10:00");
    EXPECT_EQ(h.ai_Color_Process, "Cyan Black");
    EXPECT_EQ(h.ai_Color_Custom, (std::vector<std::string>{"Spot Red", "Spot Green"}));
    for (const std::string &t : h.ai_Thumbnails) EXPECT_EQ(t, "");
    EXPECT_EQ(h.ai_ModifyDate, "");
    EXPECT_EQ(h.ai_MetadataDate, "");
    EXPECT_EQ(MG_EpsKind(kExample), 1);

    // Only the Creator line is swapped: the expected version loses its "x01" tail and gets no CS
    // suffix, and the kind turns from 1 to 2, so the kind follows the Creator line and not the
    // EPSF start.
    std::string photoshop = kExample;
    const std::string line1 = "%%Creator: Adobe Illustrator(R) 13.0";
    photoshop.replace(photoshop.find(line1), line1.size(), "%%Creator: Adobe Photoshop Version 12.0x01");
    const PostScriptHeader p = MG_ReadFormatPS(photoshop);
    EXPECT_EQ(p.ai_Version, "EPSF-3.0  Adobe Photoshop Version 12.0");
    EXPECT_EQ(MG_EpsKind(photoshop), 2);
}

// The cases show the rules: the data must begin with "%!", start and keyword match in any case, CR
// and LF both end a line, a blank must follow the colon, the last Creator line wins, and a line
// naming both programs gives the Illustrator kind; the EPSF start or the AI8 line alone gives 0.
TEST(PostScriptHeader, EpsKind) {
    const struct {
        const char *what;
        std::string data;
        int kind;
    } cases[] = {
        {"empty", "", 0},
        {"short", "%!P", 0},
        {"folder marker", std::string(vt::kFolderMarker), 0},
        {"creator before the start", "x%!PS\r%%Creator: Adobe Illustrator(R) 13.0\r", 0},
        {"lower-case start and keyword", "%!ps\n%%creator: Adobe Illustrator 8\n", 1},
        {"LF line ends", "%!PS\n%%TITLE: x\n%%Creator: Adobe Photoshop\n", 2},
        {"CR line ends", "%!PS\r%%Creator: adobe photoshop CS\r", 2},
        {"no blank after the colon", "%!PS\r\n%%Creator:Adobe Illustrator(R) 13.0\r\n", 0},
        {"later creator wins", "%!PS\r%%Creator: Adobe Illustrator\r%%Creator: Adobe Photoshop\r", 2},
        {"EPSF without creator", "%!PS-Adobe-3.0 EPSF-3.0\r%%Title: x\r", 0},
        {"AI8 version alone", "%!PS\r%%AI8_CreatorVersion: 13.0.0\r", 0},
        {"both names", "%!PS\r%%Creator: Adobe Photoshop / Adobe Illustrator\r", 1},
        {"upper-case photoshop not cut", "%!PS\r%%Creator: ADOBE PHOTOSHOP 7.0x\r", 2},
        {"cut-off creator", "%!PS\r%%Creator: Adobe Illustr", 0},
        {"keyword line too short", "%!PS\r%%Creator:", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(MG_EpsKind(c.data), c.kind) << c.what;
}

TEST(PostScriptHeader, Values) {
    // Creator and EPSF text combinations.
    EXPECT_EQ(MG_ReadFormatPS("%!PS\r%%Creator: Adobe Illustrator(R) 11.0\r").ai_Version,
              "Adobe Illustrator(R) 11.0  ( CS )");
    // With no Creator line the two-blank separator still follows the EPSF word; the next case
    // shows the EPSF text cut to its first 20 bytes.
    EXPECT_EQ(MG_ReadFormatPS("%!PS-Adobe-3.0 EPSF-3.0\r").ai_Version, "EPSF-3.0  ");
    EXPECT_EQ(MG_ReadFormatPS("%!PS-Adobe-3.0 EPSF-3.0 and more words\r").ai_Version,
              "EPSF-3.0 and more wo  ");
    // The value starts two bytes after the colon, so without the blank its first letter is lost;
    // the CS3 suffix is still found, but EpsKind gives 0 for this line.
    EXPECT_EQ(MG_ReadFormatPS("%!PS\r%%Creator:Adobe Illustrator(R) 13.0\r").ai_Version,
              "dobe Illustrator(R) 13.0  ( CS3 )");
    // The all-capitals Photoshop creator keeps its x, while the next one, spelled "Photoshop", is
    // cut before its first x.
    EXPECT_EQ(MG_ReadFormatPS("%!PS\r%%Creator: ADOBE PHOTOSHOP 7.0x\r").ai_Version, "ADOBE PHOTOSHOP 7.0x");
    EXPECT_EQ(MG_ReadFormatPS("%!PS\r%%Creator: Photoshop 1x2x\r").ai_Version, "Photoshop 1");

    // For parts: one, three.
    const PostScriptHeader one = MG_ReadFormatPS("%!PS\r%%For: (designer)\r");
    // One bracketed part leaves ID[1] empty; of three parts the third is dropped.
    EXPECT_EQ(one.ai_ID[0], "designer");
    EXPECT_EQ(one.ai_ID[1], "");
    const PostScriptHeader three = MG_ReadFormatPS("%!PS\r%%For: (a) (b) (c)\r");
    EXPECT_EQ(three.ai_ID[0], "a");
    EXPECT_EQ(three.ai_ID[1], "b");

    // Custom colours: whole lines, continuations only right after the keyword line.
    const PostScriptHeader colours = MG_ReadFormatPS(lines({
        "%!PS",
        "%%DocumentCustomColors: (A) (B)",
        "%%+ (C)",
        "%%Title: t",
        "%%+ (not me)",
        "%%DocumentProcessColors: Black",
        "%%+ (nor me)",
        "%%DocumentCustomColors: (D)",
    }));
    // "(A) (B)" stays one entry because only the outer brackets of the whole value go; "%%+" lines
    // after Title or DocumentProcessColors are ignored, and a second DocumentCustomColors line
    // appends "D".
    EXPECT_EQ(colours.ai_Color_Custom, (std::vector<std::string>{"A) (B", "C", "D"}));
    EXPECT_EQ(MG_ReadFormatPS("%!PS\r%%DocumentCustomColors: (Last)").ai_Color_Custom,
              std::vector<std::string>{"Last"});

    // Later lines win; the data does not begin with the start: nothing is read.
    EXPECT_EQ(MG_ReadFormatPS("%!PS\r%%Title: (a)\r%%Title: (b)\r").ai_Title, "b");
    // One blank before "%!PS" makes the reader take nothing, not even the version.
    const PostScriptHeader none = MG_ReadFormatPS(" %!PS\r%%Title: (a)\r");
    EXPECT_EQ(none.ai_Title, "");
    EXPECT_EQ(none.ai_Version, "");

    // Parsing again into the same header keeps, replaces or appends.
    PostScriptHeader h = MG_ReadFormatPS(kExample);
    // The expectations show the old version kept despite the Photoshop Creator, the title
    // replaced, the process colours emptied and X appended to the existing custom colours.
    MG_ReadFormatPS(h, "%!PS\r%%Creator: Adobe Photoshop\r%%Title: other\r%%DocumentCustomColors: X\r", true);
    EXPECT_EQ(h.ai_Version, "EPSF-3.0  Adobe Illustrator(R) 13.0  ( CS3 )");
    EXPECT_EQ(h.ai_Title, "other");
    EXPECT_EQ(h.ai_Color_Process, "");
    EXPECT_EQ(h.ai_Color_Custom, (std::vector<std::string>{"Spot Red", "Spot Green", "X"}));
}

// The suffix comes from the first number after the first "(R)", blanks skipped: 11 gives CS, 12 to
// 19 give CS2 to CS9, and 10, 20, a word, no "(R)" or a number too large give none.
TEST(PostScriptHeader, VersionSuffix) {
    const struct {
        const char *text, *suffix;
    } cases[] = {
        {"Adobe Illustrator(R) 10.0", ""},
        {"Adobe Illustrator(R) 11.0", "  ( CS )"},
        {"Adobe Illustrator(R) 12.0.1", "  ( CS2 )"},
        {"Adobe Illustrator(R) 15.1", "  ( CS5 )"},
        {"Adobe Illustrator(R)   19", "  ( CS9 )"},
        {"Adobe Illustrator(R) 20.0", ""},
        {"Adobe Illustrator(R) 13.0(R) 16", "  ( CS3 )"},
        {"Adobe Illustrator(R) CS", ""},
        {"Adobe Illustrator 13.0", ""},
        {"Adobe Illustrator(R) 99999999999999999999999", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(VersionSuffix(c.text), c.suffix) << c.text;
}

// One leading '(' and one trailing ')' are removed, each only if present.
TEST(PostScriptHeader, BracketRemoval) {
    const struct {
        const char *in, *out;
    } cases[] = {{"(a)", "a"}, {"((a))", "(a)"},   {"(", ""}, {")", ""},
                 {"()", ""},   {"a) (b", "a) (b"}, {"", ""}};
    for (const auto &c : cases) EXPECT_EQ(MP_KakkoSakujo(c.in), c.out) << c.in;
}

// An octal escape takes at most three digits, so "\1012" is 'A' then '2'; n, r, t, b and f become
// control bytes, any other escaped byte stands for itself and a trailing backslash is dropped.
TEST(PostScriptString, Escapes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"", ""},
        {"\\203e\\203X\\203g", "テスト"},
        {"\\223\\372\\226{", "日本"},
        {"a\\101b", "aAb"},
        {"\\1012", "A2"},
        {"a\\41", "a!"},
        {"x\\512", "xJ"}, // 0512 octal is 330, modulo 256 is 0x4A
        {"ab\\", "ab"},
        {"\\", ""},
        {"x\\\\101", "x\\101"}, // an escaped backslash, then plain digits
        {"\\12ab", "\nab"},     // the escape ends at the first byte that is not octal
        {"\\0", std::string(1, '\0')},
        {"\\8", "8"},
        {"\\(a\\)", "(a)"},
        {"\\n\\r\\t\\b\\f", "\n\r\t\b\f"},
        {"\\q", "q"},
        {"\\020\\41", "\x10!"},
        {"\\101\\102", "AB"},
    };
    for (const auto &c : cases) EXPECT_EQ(MP_SJISdecode(c.in), c.out) << c.in;
    // \377, \777 and \400 give FF, FF and 00: FF alone is no Shift_JIS character.
    EXPECT_EQ(MP_SJISdecode("\\377"), MP_SJISdecode("\\777"));
    EXPECT_EQ(MP_SJISdecode("\\400"), std::string(1, '\0'));
}

TEST(PostScriptString, AlwaysUtf8) {
    // Shift_JIS bytes without any escape are converted too.
    EXPECT_EQ(MP_SJISdecode("\x83\x65\x83\x58\x83\x67"), "テスト");
    // The prefix before the first escape is read with the decoded bytes.
    EXPECT_EQ(MP_SJISdecode("\x93\xFA\\226{"), "日本");
    // A first byte escaped, its printable second byte plain.
    EXPECT_EQ(MP_SJISdecode("\\203e"), "テ");
    // A header declared UTF-8 keeps an escape-free value as it is.
    EXPECT_EQ(MP_SJISdecode("日本", false), "日本");
    // Decoded through the header reader as well.
    EXPECT_EQ(MG_ReadFormatPS("%!PS\r%%Title: (\\223\\372\\226{)\r").ai_Title, "日本");
    // The raw first For part and the escaped second part are decoded each on its own, landing in
    // ID[0] and ID[1].
    EXPECT_EQ(MG_ReadFormatPS("%!PS\r%%For: (\x93\xFA) (\\226{)\r").ai_ID[0], "日");
}

} // namespace
