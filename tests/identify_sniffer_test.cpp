// The file-signature sniffer against zero-filled buffers with bytes placed at
// chosen offsets: a hit and a near miss for every signature and brand, the
// order between rows, the window edges and inputs cut short.
#include "identify/kakuchoshi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

using vt::Kakuchoshi::MG_KakuchoshiHanbetu;

namespace {

// One placement: `bytes` written at `offset` of a buffer built by buf.
struct Place {
    std::size_t offset;
    std::string bytes;
};

// A buffer of `size` zero bytes with each placement written over it.
std::string buf(std::size_t size, std::initializer_list<Place> places) {
    // Placements are written in order, so a later one overwrites an earlier one where they
    // overlap.
    std::string b(size, '\0');
    for (const Place &p : places) {
        // A placement running past the end grows the buffer with zeros: buf(0, {{2, "x"}}) needs 2
        // + 1 bytes and so becomes three bytes, the first two zero.
        if (b.size() < p.offset + p.bytes.size()) b.resize(p.offset + p.bytes.size(), '\0');
        b.replace(p.offset, p.bytes.size(), p.bytes);
    }
    return b;
}

// Each value becomes one char, so signatures with zero bytes or bytes above 0x7F can be written as
// numbers.
std::string bytes(std::initializer_list<unsigned> v) {
    std::string s;
    for (unsigned b : v) s.push_back(static_cast<char>(b));
    return s;
}

// A compound document of 1024 bytes whose header ends in FF bytes, with
// `code` at offset `at`.
std::string compound(std::size_t at, const std::string &code) {
    // The eight magic bytes at offset 0 and the FF run over offsets 76 to 528 form the header
    // around the searched code.
    std::string b = buf(1024, {{0, bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})}});
    for (std::size_t i = 76; i < 529; ++i) b[i] = '\xFF';
    // The code is written last, so for `at` inside the FF run it replaces FF bytes; the cases show
    // a code at 509 or 526 found, at 527 not, and at 529, past the run, not either.
    b.replace(at, code.size(), code);
    return b;
}

// The box type sits at offset 4 and the brand at 8; a brand shorter than four bytes is followed by
// zeros, and a "_" in a brand is written as that byte.
std::string ftyp(const std::string &brand, std::size_t size = 256) {
    return buf(size, {{4, "ftyp"}, {8, brand}});
}

// The five start bytes are written after the placements, so they win over any placement at offset
// 0; a `size` of 2100 lets a placement reach across the 2048-byte window.
std::string pdf(std::initializer_list<Place> more, std::size_t size = 256) {
    std::string b = buf(size, more);
    b.replace(0, 5, "%PDF-");
    return b;
}

// An empty `expected` means the sniffer finds no signature.
struct Case {
    const char *what;
    std::string input;
    std::string expected;
};

// The groups follow the sniffer's rows in order, and cases such as "h264 beats gif" and "pdf with
// html" show an earlier row winning when two signatures are present;
// BytesAfterTheWindowsDoNotCount reuses every input built here.
std::vector<Case> cases() {
    // The JPEG start with the E0 marker and its two length bytes; the row 9 cases append "JFIF" or
    // other four bytes at offset 6.
    const std::string jfif = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10});
    // The gzip magic, the deflate method and flag 0x08, which in gzip marks a stored file name;
    // the "gzip without name" case clears it and expects no result.
    const std::string gzip = bytes({0x1F, 0x8B, 0x08, 0x08});
    const std::string cdf = bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    return {
        {"empty", "", ""},
        {"one byte", "B", ""},
        {"zeros", buf(256, {}), ""},

        // Row 1 and its window.
        {"h264 beats gif", buf(256, {{0, "GIF89a"}, {200, "H.264/MPEG-4"}}), "mp4"},
        {"h264 ending at byte 500", buf(600, {{488, "H.264/MPEG-4"}}), "mp4"},
        {"h264 crossing byte 500", buf(600, {{495, "H.264/MPEG-4"}}), ""},
        {"h264 other case", buf(256, {{10, "h.264/mpeg-4"}}), ""},

        // Row 2: the box, the order cases and short inputs (brands: own test).
        {"ftyp other case", buf(256, {{4, "FTYP"}, {8, "isom"}}), "mp4"},
        {"ftyq", buf(256, {{4, "ftyq"}, {8, "isom"}}), ""},
        {"unknown brand goes on", buf(256, {{4, "ftyp"}, {8, "abcd"}, {40, "<html>"}}), "html"},
        {"mmp4 with 3gp", buf(256, {{4, "ftyp"}, {8, "mmp4"}, {100, "3gp"}}), "3gp"},
        {"mmp4 with 3g2a", buf(256, {{4, "ftyp"}, {8, "mmp4"}, {100, "3g2a"}}), "3gp"},
        {"mmp4 with 3GP only", buf(256, {{4, "ftyp"}, {8, "mmp4"}, {100, "3GP"}}), "mp4"},
        {"3gr with any fourth byte", ftyp("3grX"), "3gp"},
        {"jp2 and blank", ftyp("jp2 "), "jp2"},
        {"M4VH", ftyp("M4VH"), "m4v"},
        {"ISOM", ftyp("ISOM"), "mp4"},
        {"four-byte brand cut short", std::string("\0\0\0\0ftypiso", 11), ""},
        {"three-byte brand just fits", std::string("\0\0\0\0ftyp3gp", 11), "3gp"},
        {"two-byte brand just fits", std::string("\0\0\0\0ftypqt", 10), "mov"},

        // Row 3.
        {"compound in 256 bytes", buf(256, {{0, cdf}}), ""},
        {"doc", compound(512, bytes({0xEC, 0xA5, 0xC1, 0x00})), "doc"},
        {"xls 09 08 10", compound(512, bytes({0x09, 0x08, 0x10})), "xls"},
        {"xls FD FF FF", compound(512, bytes({0xFD, 0xFF, 0xFF, 0xFF})), "xls"},
        {"ppt 00 6E 1E", compound(512, bytes({0x00, 0x6E, 0x1E})), "ppt"},
        {"ppt 00 4E 1E", compound(512, bytes({0x00, 0x4E, 0x1E, 0xF0})), "ppt"},
        {"ppt A0 46 1D", compound(512, bytes({0xA0, 0x46, 0x1D})), "ppt"},
        {"unknown code", compound(512, bytes({0x11, 0x22, 0x33, 0x44})), ""},
        {"code at 509", compound(509, bytes({0xEC, 0xA5, 0xC1})), "doc"},
        {"code at 526", compound(526, bytes({0xEC, 0xA5, 0xC1})), "doc"},
        {"code at 527 is cut", compound(527, bytes({0xEC, 0xA5, 0xC1})), ""},
        {"input ends inside code", compound(512, bytes({0xEC, 0xA5, 0xC1})).substr(0, 514), ""},
        {"all FF", compound(529, bytes({0xEC, 0xA5, 0xC1})), ""},
        {"near-miss magic",
         [] {
             // Byte 7, the last of the magic, changes from E1 to E0, so everything but the magic
             // still matches and the result must be empty.
             std::string b = compound(512, bytes({0xEC, 0xA5, 0xC1}));
             b[7] = '\xE0';
             return b;
         }(),
         ""},

        // Row 4.
        {"html", buf(256, {{40, "<html>"}}), "html"},
        {"HTML", buf(256, {{40, "<HTML>"}}), "html"},
        {"Html", buf(256, {{40, "<Html>"}}), ""},
        {"html ending at 500", buf(600, {{494, "<html>"}}), "html"},
        {"html crossing 500", buf(600, {{495, "<html>"}}), ""},
        {"pdf with html", pdf({{100, "<html>"}}), "html"},

        // Rows 5 and 6.
        {"eps", buf(256, {{30, "%!PS-Adobe-3.0"}, {100, "EPSF-3.0"}}), "eps"},
        {"eps ending at 1024", buf(1100, {{30, "%!PS-Adobe-"}, {1019, "EPSF-"}}), "eps"},
        {"eps crossing 1024", buf(1100, {{30, "%!PS-Adobe-"}, {1020, "EPSF-"}}), ""},
        {"EPSF before the header", buf(256, {{10, "EPSF-"}, {30, "%!PS-Adobe-"}}), ""},
        {"pdf with eps", pdf({{30, "%!PS-Adobe-"}, {60, "EPSF-"}}), "eps"},
        {"lower-case header with EPSF", buf(256, {{0, "%!ps-adobe-"}, {60, "EPSF-"}}), "ai"},
        {"ps without EPSF", buf(256, {{0, "%!PS-Adobe-3.0"}}), "ai"},
        {"ps lower case", buf(256, {{0, "%!ps-adobe-3.0"}}), "ai"},
        {"ps cut short", "%!PS-Adobe", ""},

        // Row 7.
        {"pdf", pdf({}), "pdf"},
        {"pdf lower case", buf(256, {{0, "%pdf-"}}), "pdf"},
        {"pdf cut short", "%PDF", ""},
        {"pdf /Creator", pdf({{60, "/Creator (Adobe Illustrator 15)"}}), "ai"},
        {"pdf %%Creator", pdf({{60, "%%Creator: Adobe Illustrator"}}), "ai"},
        {"pdf CreatorTool direct", pdf({{60, ":CreatorTool>Adobe Illustrator<"}}), "ai"},
        {"pdf CreatorTool 13 between", pdf({{60, ":CreatorTool>1234567890123Adobe Illustrator"}}), "ai"},
        {"pdf CreatorTool 14 between", pdf({{60, ":CreatorTool>12345678901234Adobe Illustrator"}}), "pdf"},
        {"pdf CreatorTool other first",
         pdf({{60, ":CreatorTool>Other<"}, {100, ":CreatorTool>Adobe Illustrator<"}}), "pdf"},
        {"pdf CreatorTool after <", pdf({{60, ":CreatorTool>x<Adobe Illustrator"}}), "pdf"},
        {"pdf creator ending at 2048", pdf({{2021, "/Creator (Adobe Illustrator"}}, 2100), "ai"},
        {"pdf creator crossing 2048", pdf({{2022, "/Creator (Adobe Illustrator"}}, 2100), "pdf"},

        // Row 8.
        {"qxd", buf(256, {{0, bytes({0, 0, 0x4D, 0x4D, 0x58, 0x50, 0x52, 0x61})}}), "qxd"},
        {"qxd upper A", buf(256, {{0, bytes({0, 0, 0x4D, 0x4D, 0x58, 0x50, 0x52, 0x41})}}), "qxd"},
        {"qxd 33", buf(256, {{0, bytes({0, 0, 0x4D, 0x4D, 0x58, 0x50, 0x52, 0x33})}}), ""},
        {"qxd II", buf(256, {{0, bytes({0, 0, 0x49, 0x49, 0x58, 0x50, 0x52, 0x61})}}), ""},

        // Row 9.
        {"jfif", buf(256, {{0, jfif + "JFIF"}}), "jpg"},
        {"jfif lower case", buf(256, {{0, jfif + "jfif"}}), "jpg"},
        {"E0 without JFIF skips Exif", buf(256, {{0, jfif + "ABCD"}, {20, "Exif"}}), ""},
        {"E1 with Exif", buf(256, {{0, bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10}) + "Exif"}}), "jpg"},
        {"exif lower case", buf(256, {{6, "exif"}}), ""},
        {"JPEG8BIM", buf(256, {{100, "JPEG8BIM"}}), "jpg"},
        {"Exif ending at 256", buf(300, {{252, "Exif"}}), "jpg"},
        {"Exif crossing 256", buf(300, {{253, "Exif"}}), ""},

        // Rows 10 to 16.
        {"gif89a", buf(256, {{0, "GIF89a"}}), "gif"},
        {"gif87a lower case", buf(256, {{0, "gif87a"}}), "gif"},
        {"gif88a", buf(256, {{0, "GIF88a"}}), ""},
        {"bmp in two bytes", "BM", "bmp"},
        {"bm lower case", "bm", "bmp"},
        {"BN", "BN", ""},
        {"psd", buf(256, {{0, "8BPS"}}), "psd"},
        {"8BPT", buf(256, {{0, "8BPT"}}), ""},
        {"png", bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x77}), "png"},
        {"png 1B", bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1B, 0x0A}), ""},
        {"zip", buf(256, {{0, bytes({'P', 'K', 3, 4})}}), "zip"},
        {"zip 0305", buf(256, {{0, bytes({'P', 'K', 3, 5})}}), ""},
        {"lzh", buf(256, {{2, "-lh5-"}}), "lzh"},
        {"lzh lh4", buf(256, {{2, "-lh4-"}}), ""},
        {"lzh at 1", buf(256, {{1, "-lh5-"}}), ""},

        // Row 17 and its 25-byte window.
        {"tgz", buf(256, {{0, gzip}, {10, "x.tar"}}), "tgz"},
        {"TAR is gz", buf(256, {{0, gzip}, {10, "x.TAR"}}), "gz"},
        {"tar at 22", buf(256, {{0, gzip}, {22, "tar"}}), "tgz"},
        {"tar at 23", buf(256, {{0, gzip}, {23, "tar"}}), "gz"},
        {"gzip without name", buf(256, {{0, bytes({0x1F, 0x8B, 0x08, 0x00})}}), ""},

        // Rows 18 to 31.
        {"dmg 7801730D", buf(256, {{0, bytes({0x78, 0x01, 0x73, 0x0D, 0x62, 0x62})}}), "dmg"},
        {"rar", buf(256, {{0, "Rar!"}}), "rar"},
        {"rar?", buf(256, {{0, "Rar?"}}), ""},
        {"exe", bytes({0x4D, 0x5A, 0x90, 0, 3, 0, 0, 0, 4, 0}), "exe"},
        {"exe cut short", bytes({0x4D, 0x5A, 0x90, 0, 3, 0, 0, 0, 4}), ""},
        {"exe 01", bytes({0x4D, 0x5A, 0x90, 0, 3, 0, 0, 0, 4, 1}), ""},
        {"asf", bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9}), "wmv"},
        {"asf D8", bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD8}), ""},
        {"vidsWMV", buf(256, {{100, "vidsWMV"}}), "wmv"},
        {"vidswmv", buf(256, {{100, "vidswmv"}}), "wmv"},
        {"vidsWmv", buf(256, {{100, "vidsWmv"}}), ""},
        {"78 01 with vidsWMV", buf(256, {{0, bytes({0x78, 0x01})}, {100, "vidsWMV"}}), "wmv"},
        {"flv", buf(256, {{0, bytes({0x46, 0x4C, 0x56, 1, 5})}}), "flv"},
        {"flv 04", buf(256, {{0, bytes({0x46, 0x4C, 0x56, 1, 4})}}), ""},
        {"swf", buf(256, {{0, bytes({0x46, 0x57, 0x53, 4})}}), "swf"},
        {"swf 09", buf(256, {{0, bytes({0x46, 0x57, 0x53, 9})}}), ""},
        {"vidsDIVX", buf(256, {{100, "vidsDIVX"}}), "divx"},
        {"vidsdivx", buf(256, {{100, "vidsdivx"}}), "divx"},
        {"DX50", buf(256, {{100, "DX50"}}), "divx"},
        {"vidsDivx", buf(256, {{100, "vidsDivx"}}), ""},
        {"divx before xvid", buf(256, {{10, "XVID"}, {100, "vidsDIVX"}}), "divx"},
        {"vidsmjpg", buf(256, {{100, "vidsmjpg"}}), "avi"},
        {"XVID", buf(256, {{100, "XVID"}}), "avi"},
        {"vidsx264", buf(256, {{100, "vidsx264"}}), "avi"},
        {"vidsmp43", buf(256, {{100, "vidsmp43"}}), "avi"},
        {"vidsMP43", buf(256, {{100, "vidsMP43"}}), "avi"},
        {"xvid", buf(256, {{100, "xvid"}}), ""},
        {"mpg 21", bytes({0, 0, 1, 0xBA, 0x21, 0, 1}), "mpg"},
        {"mpg 44", bytes({0, 0, 1, 0xBA, 0x44, 0, 4}), "mpg"},
        {"mpg 21 02", bytes({0, 0, 1, 0xBA, 0x21, 0, 2}), ""},
        {"mp3", buf(256, {{0, "ID3"}}), "mp3"},
        {"mp3 lower case", buf(256, {{0, "id3"}}), "mp3"},
        {"ID4", buf(256, {{0, "ID4"}}), ""},
        {"rtf", buf(256, {{0, "{\\rtf1"}}), "rtf"},
        {"rtg", buf(256, {{0, "{\\rtg1"}}), ""},
        {"sit", buf(256, {{0, "StuffIt (c)"}}), "sit"},
        {"sitx", buf(256, {{0, "StuffIt!"}}), "sitx"},
        {"StuffIt?", buf(256, {{0, "StuffIt?"}}), ""},

        // Rows 32 to 36.
        {"dmg 785E", buf(256, {{0, bytes({0x78, 0x5E, 0x73, 0x0D, 0x62, 0x62, 0x60, 0x60})}}), "dmg"},
        {"dmg 78DA", bytes({0x78, 0xDA}), "dmg"},
        {"dmg 7801", bytes({0x78, 0x01}), "dmg"},
        {"dmg 5801 letter case", bytes({0x58, 0x01}), "dmg"},
        {"zlib 789C", bytes({0x78, 0x9C}), ""},
        {"disk imagS HFS", buf(256, {{10, "disk imagS"}, {100, "HFS"}}), "dmg"},
        {"disk image HFS", buf(256, {{10, "disk image"}, {100, "HFS"}}), ""},
        {"disk imagS alone", buf(256, {{10, "disk imagS"}}), ""},
        {"img", buf(1026, {{1024, "BD"}}), "img"},
        {"img lower case", buf(1026, {{1024, "bd"}}), "img"},
        {"img cut short", buf(1025, {{1024, "B"}}), ""},
        {"img at 1023", buf(1026, {{1023, "BD"}}), ""},
        {"dwg AC1.50", buf(256, {{0, "AC1.50"}}), "dwg"},
        {"dwg AC2.10", buf(256, {{0, "AC2.10"}}), "dwg"},
        {"dwg ac10", "ac10", "dwg"},
        {"dwg AC10xy", buf(256, {{0, "AC10xy"}}), "dwg"},
        {"dwg AC1.51", buf(256, {{0, "AC1.51"}}), ""},
        {"dwg AC1.40", buf(256, {{0, "AC1.40"}}), ""},
        {"dwg AC1.5", "AC1.5", ""},
        {"Apple_HFS", buf(2100, {{10, "disk image"}, {2039, "Apple_HFS"}}), "dmg"},
        {"Apple_HFS crossing 2048", buf(2100, {{10, "disk image"}, {2040, "Apple_HFS"}}), ""},
    };
}

TEST(Sniffer, SignatureTable) {
    // The label names the failing one among the many similar inputs.
    for (const Case &c : cases()) EXPECT_EQ(MG_KakuchoshiHanbetu(c.input), c.expected) << c.what;
}

// Each brand must give its extension, and the same brand with its last compared byte changed must
// give no result at all, since nothing else in the zero buffer can match.
TEST(Sniffer, EveryBrandAndItsNearMiss) {
    const struct {
        const char *brand;
        const char *result;
    } brands[] = {
        {"isom", "mp4"}, {"mp42", "mp4"}, {"mp41", "mp4"}, {"avc1", "mp4"}, {"iso2", "mp4"}, {"mmp4", "mp4"},
        {"mp71", "mp4"}, {"MSNV", "mp4"}, {"MDAS", "mp4"}, {"MDS_", "mp4"}, {"MDX_", "mp4"}, {"3g2_", "3g2"},
        {"3ge_", "3gp"}, {"3gp_", "3gp"}, {"3gg_", "3gp"}, {"3gr_", "3gp"}, {"3gs_", "3gp"}, {"dvr_", "dvb"},
        {"F4V_", "f4v"}, {"F4P_", "f4p"}, {"F4A_", "f4a"}, {"F4B_", "f4b"}, {"JP2_", "jp2"}, {"jpm_", "jpm"},
        {"jpx_", "jpx"}, {"KDDI", "3g2"}, {"M4A_", "m4a"}, {"M4B_", "m4b"}, {"M4P_", "m4p"}, {"M4V_", "m4v"},
        {"qt__", "mov"},
    };
    for (const auto &b : brands) {
        EXPECT_EQ(MG_KakuchoshiHanbetu(ftyp(b.brand)), b.result) << b.brand;
        // The same brand with its last compared byte changed matches nothing.
        std::string miss = b.brand;
        // The last compared byte is the one before the first '_', else the fourth: "isom" becomes
        // "iso#", "qt__" becomes "q#__" and "3g2_" becomes "3g#_".
        const std::size_t last = miss.find('_') == std::string::npos ? 3 : miss.find('_') - 1;
        miss[last] = '#';
        EXPECT_EQ(MG_KakuchoshiHanbetu(ftyp(miss)), "") << miss;
    }
}

// The largest window is 2048 bytes and the farthest fixed offset 1025: bytes
// beyond 2048 never change the result, whatever they hold.
TEST(Sniffer, BytesAfterTheWindowsDoNotCount) {
    // Signature texts of the windowed and searched rows run together, so that any search reading
    // past byte 2048 would find a hit in the tail.
    const std::string soup = std::string("H.264/MPEG-4<html>%!PS-Adobe-EPSF-vidsWMVvidsDIVXXVID") +
                             "disk imagSHFSdisk imageApple_HFS/Creator (Adobe Illustrator" +
                             ":CreatorTool>Adobe Illustrator<JPEG8BIMExiftar3gpBD";
    // A fixed seed keeps the 50 random buffers the same on every run.
    std::mt19937 rng(5);
    std::vector<std::string> inputs;
    for (const Case &c : cases()) inputs.push_back(c.input);
    for (int i = 0; i < 50; ++i) {
        std::string r(2048, '\0');
        for (char &ch : r) ch = static_cast<char>(rng());
        inputs.push_back(r);
    }
    // Each input is copied and set to exactly 2048 bytes, padded with zeros or, for the 2100-byte
    // cases, cut, so the expected result comes only from bytes inside the window.
    for (std::string in : inputs) {
        in.resize(2048, '\0');
        const std::string_view expected = MG_KakuchoshiHanbetu(in);
        // With cut stepping by 7, each tail starts at a different point of the soup, so the texts
        // after byte 2048 fall at changing offsets; the whole soup follows so every text still
        // appears at least once.
        for (std::size_t cut = 0; cut <= soup.size(); cut += 7) {
            const std::string longer = in + soup.substr(cut) + soup;
            EXPECT_EQ(MG_KakuchoshiHanbetu(longer), expected);
        }
    }
}

} // namespace
