#pragma once
// Texts looked up by key in the catalogue of the user's language, with an
// English default built into the program: the labels of the main window and
// the messages that report what went wrong.
//
// Catalogues are UTF-8 text files named labels.<language>.txt in the i18n
// folder of the resources folder (next to the program, the installed data
// folder, or the source tree). One entry per line, "key=value"; the value is
// everything after the first "=" up to the line end, blanks included. Lines
// that are empty or begin with "#" are ignored. English needs no catalogue.
#include <initializer_list>
#include <string>
#include <string_view>

namespace vt {

// The text defined for `key` in the catalogue of `language`, else
// `englishDefault` unchanged. An empty language means the user's language
// (the system locale's UI languages, in order of preference).
std::string LocalizedString(std::string_view key, std::string_view englishDefault,
                            std::string_view language = {});

// The text for `key` (in `language`, as above) with "%1" to "%9" replaced
// by `args`, in one pass: the arguments (paths, names) are never read for
// placeholders themselves.
std::string LocalizedMessage(std::string_view key, std::string_view englishDefault,
                             std::initializer_list<std::string_view> args = {},
                             std::string_view language = {});

// Replaces the user's language for the lookups with an empty language
// argument (tests); an empty value restores the system's choice.
void SetLabelLanguageForTesting(const std::string &language);

} // namespace vt
