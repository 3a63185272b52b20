/*
 * Declares, for each control class of a form design, the typed properties the class adds to its
 * base, and links the classes into chains of bases from Control, Window or Thread. It also keeps
 * the default record that a control of twelve of these classes starts from. Each default record is
 * assembled from shared pieces (text look, data binding, parent) joined with operator+, so the
 * record's order is the order the pieces are written in. Lookups by class name walk a fixed list
 * in order and give null for a name they do not hold.
 */
#include "platform/properties.h"

namespace vt {
namespace {

constexpr auto S = PropertyType::String;
constexpr auto I = PropertyType::Integer;
constexpr auto B = PropertyType::Boolean;
constexpr auto C = PropertyType::Color;

// Each table lists what the class adds to its base. Text look (TextFont,
// Bold, Italic, Underline) is declared by each text class.
constexpr PropertyDecl kControl[] = {{"Name", S}, {"Index", I}, {"TabPanelIndex", I}};

// Position, size, edge locks, tab order, visibility and help, which every class with RectControl
// in its chain of bases reaches through its base pointer rather than listing again.
constexpr PropertyDecl kRectControl[] = {
    {"Left", I},    {"Top", I},       {"Width", I},      {"Height", I},         {"LockLeft", B},
    {"LockTop", B}, {"LockRight", B}, {"LockBottom", B}, {"TabIndex", I},       {"TabStop", B},
    {"Visible", B}, {"Enabled", B},   {"HelpTag", S},    {"AutoDeactivate", B}, {"InitialParent", S},
};

// The same name can carry a different type in different classes: Value is an Integer here and in
// ProgressBar, but a Boolean in CheckBox and RadioButton.
constexpr PropertyDecl kPagePanel[] = {{"PanelCount", I}, {"Value", I}};

// RectControl declares no text look, so Label lists TextFont, Bold, Italic and Underline itself,
// as every text class below does.
constexpr PropertyDecl kLabel[] = {
    {"Text", S},       {"TextAlign", I},   {"TextColor", C},  {"MultiLine", B},
    {"Selectable", B}, {"Transparent", B}, {"TextFont", S},   {"Bold", B},
    {"Italic", B},     {"Underline", B},   {"DataSource", S}, {"DataField", S},
};

constexpr PropertyDecl kPushButton[] = {
    {"Caption", S},  {"Default", B}, {"Cancel", B}, {"ButtonStyle", I},
    {"TextFont", S}, {"Bold", B},    {"Italic", B}, {"Underline", B},
};

// CheckBox holds both an Integer State and a Boolean Value, each with its own default in the
// CheckBox standard record.
constexpr PropertyDecl kCheckBox[] = {
    {"Caption", S}, {"TextFont", S}, {"Bold", B},       {"Italic", B},    {"Underline", B},
    {"State", I},   {"Value", B},    {"DataSource", S}, {"DataField", S},
};

constexpr PropertyDecl kRadioButton[] = {
    {"Caption", S}, {"TextFont", S}, {"Bold", B}, {"Italic", B}, {"Underline", B}, {"Value", B},
};

constexpr PropertyDecl kPopupMenu[] = {
    {"InitialValue", S}, {"ListIndex", I}, {"TextFont", S},   {"Bold", B},
    {"Italic", B},       {"Underline", B}, {"DataSource", S}, {"DataField", S},
};

// TextField's base is TextEdit, which adds nothing, so what it inherits is exactly RectControl's
// and Control's entries.
constexpr PropertyDecl kTextField[] = {
    {"Border", B},     {"Password", B},  {"UseFocusRing", B},
    {"TextColor", C},  {"BackColor", C}, {"Format", S},
    {"TextFont", S},   {"Bold", B},      {"Italic", B},
    {"Underline", B},  {"CueText", S},   {"Text", S},
    {"Mask", S},       {"ReadOnly", B},  {"LimitText", I},
    {"AcceptTabs", B}, {"Alignment", I}, {"AutomaticallyCheckSpelling", B},
    {"DataSource", S}, {"DataField", S},
};

// The Listbox's own entries, including the two with a leading underscore, run in the order of the
// Listbox standard record below, which places text look after _ScrollOffset.
constexpr PropertyDecl kListbox[] = {
    {"Border", B},
    {"ColumnCount", I},
    {"ColumnWidths", S},
    {"HasHeading", B},
    {"UseFocusRing", B},
    {"InitialValue", S},
    {"HeadingIndex", I},
    {"ScrollBarHorizontal", B},
    {"ScrollBarVertical", B},
    {"GridLinesHorizontal", I},
    {"GridLinesVertical", I},
    {"DefaultRowHeight", I},
    {"_ScrollWidth", I},
    {"_ScrollOffset", I},
    {"TextFont", S},
    {"Bold", B},
    {"Italic", B},
    {"Underline", B},
    {"Hierarchical", B},
    {"EnableDrag", B},
    {"EnableDragReorder", B},
    {"RequiresSelection", B},
    {"SelectionType", I},
    {"ColumnsResizable", B},
    {"AutoHideScrollbars", B},
    {"DataSource", S},
    {"DataField", S},
};

// ProgressBar adds just two integers; every other property it has comes from RectControl and
// Control.
constexpr PropertyDecl kProgressBar[] = {{"Value", I}, {"Maximum", I}};

constexpr PropertyDecl kUpDownArrows[] = {{"AcceptFocus", B}};

// Canvas adds focus and drawing flags but no text look, so a canvas has no font properties.
constexpr PropertyDecl kCanvas[] = {
    {"UseFocusRing", B}, {"AcceptFocus", B}, {"AcceptTabs", B}, {"DoubleBuffer", B}, {"EraseBackground", B},
};

// ContextualMenu sits directly on Control, not RectControl, so it gets a name and index but no
// position, size or visibility.
constexpr PropertyDecl kContextualMenu[] = {{"UseMacCMM", B}};

// Window has a null base, so it declares its own Width, Height and Visible instead of inheriting
// RectControl's, and takes nothing from Control.
constexpr PropertyDecl kWindow[] = {
    {"Placement", I},   {"Width", I},      {"Height", I},     {"MinWidth", I},       {"MinHeight", I},
    {"MaxWidth", I},    {"MaxHeight", I},  {"Frame", I},      {"Composite", B},      {"HasBackColor", B},
    {"BackColor", C},   {"Title", S},      {"Visible", B},    {"FullScreen", B},     {"MenuBarVisible", B},
    {"CloseButton", B}, {"Resizeable", B}, {"LiveResize", B}, {"MaximizeButton", B}, {"MinimizeButton", B},
    {"MacProcId", I},
};

// Thread also has a null base; these two integers are its whole set.
constexpr PropertyDecl kThread[] = {{"Priority", I}, {"StackSize", I}};

// Each class names its base by address. Control, Window and Thread are roots. ContextualMenu and
// RectControl sit on Control, TextField sits on TextEdit, and every other class sits on
// RectControl. TextEdit and Separator pass an empty table, so they add nothing of their own.
const PropertyClass cControl{"Control", nullptr, kControl};
const PropertyClass cRectControl{"RectControl", &cControl, kRectControl};
const PropertyClass cTextEdit{"TextEdit", &cRectControl, {}};
const PropertyClass cPagePanel{"PagePanel", &cRectControl, kPagePanel};
const PropertyClass cLabel{"Label", &cRectControl, kLabel};
const PropertyClass cPushButton{"PushButton", &cRectControl, kPushButton};
const PropertyClass cCheckBox{"CheckBox", &cRectControl, kCheckBox};
const PropertyClass cRadioButton{"RadioButton", &cRectControl, kRadioButton};
const PropertyClass cPopupMenu{"PopupMenu", &cRectControl, kPopupMenu};
const PropertyClass cTextField{"TextField", &cTextEdit, kTextField};
const PropertyClass cListbox{"Listbox", &cRectControl, kListbox};
const PropertyClass cProgressBar{"ProgressBar", &cRectControl, kProgressBar};
const PropertyClass cSeparator{"Separator", &cRectControl, {}};
const PropertyClass cUpDownArrows{"UpDownArrows", &cRectControl, kUpDownArrows};
const PropertyClass cCanvas{"Canvas", &cRectControl, kCanvas};
const PropertyClass cContextualMenu{"ContextualMenu", &cControl, kContextualMenu};
const PropertyClass cWindow{"Window", nullptr, kWindow};
const PropertyClass cThread{"Thread", nullptr, kThread};

// The 18 classes defined above, in the order FindPropertyClass tries them. A class left out of
// this list is still reachable through its accessor, but not by name.
const PropertyClass *const kAll[] = {
    &cControl,   &cRectControl,  &cTextEdit,  &cPagePanel,      &cLabel,   &cPushButton,
    &cCheckBox,  &cRadioButton,  &cPopupMenu, &cTextField,      &cListbox, &cProgressBar,
    &cSeparator, &cUpDownArrows, &cCanvas,    &cContextualMenu, &cWindow,  &cThread,
};

// The record of a control of each class after the common head, in record
// order, with the values a control takes when its design gives no other.
// TabIndex, Text or Caption, and InitialParent are given by each control.
PropertyRecord operator+(PropertyRecord a, const PropertyRecord &b) {
    // `a` is taken by value, so appending b's entries changes only the copy. A chain such as X +
    // kFont + kParent therefore leaves the shared pieces untouched and keeps the written order.
    // Entries are appended as they are, with no merging of names that appear twice.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Pairs a class name with its default record; StandardRecord matches the name by exact,
// case-sensitive comparison.
struct Standard {
    const char *className;
    PropertyRecord record;
};

// Made on first use, so that records built while the program starts find it.
std::span<const Standard> standards() {
    // The pieces are function-local statics, so each is built once, on the first call, before
    // kStandard uses them. C++ makes that first initialization safe to race between threads.
    static const std::string kNone;
    static const Color kBlack{0, 0, 0};
    static const Color kWhite{255, 255, 255};

    // kFont gives the four text-look defaults in the order the text classes declare them.
    // kDataBinding and kParent are each appended near the end of the records that have them.
    static const PropertyRecord kFont = {
        {"TextFont", std::string("System")}, {"Bold", false}, {"Italic", false}, {"Underline", false}};
    static const PropertyRecord kDataBinding = {{"DataSource", kNone}, {"DataField", kNone}};
    static const PropertyRecord kParent = {{"InitialParent", kNone}};

    // Covers twelve classes. Example: CheckBox gets 7 head entries, then 4 from kFont, then State
    // and Value, then 2 from kDataBinding, then 1 from kParent, 16 entries in all. Control,
    // RectControl, TextEdit, ContextualMenu, Window and Thread have no entry here.
    static const Standard kStandard[] = {
        {"PagePanel",
         {{"TabIndex", 0},
          {"PanelCount", 1},
          {"Value", 0},
          {"Visible", true},
          {"HelpTag", kNone},
          {"AutoDeactivate", true},
          {"Enabled", true},
          {"InitialParent", kNone}}},
        {"Label", PropertyRecord{{"TabIndex", 0},
                                 {"Text", kNone},
                                 {"TextAlign", 0},
                                 {"TextColor", kBlack},
                                 {"Multiline", false},
                                 {"Enabled", true},
                                 {"Visible", true},
                                 {"Selectable", false},
                                 {"Transparent", false},
                                 {"HelpTag", kNone},
                                 {"AutoDeactivate", true}} +
                      kFont + kDataBinding + kParent},
        {"PushButton", PropertyRecord{{"TabIndex", 0},
                                      {"TabStop", true},
                                      {"Caption", kNone},
                                      {"Default", false},
                                      {"Cancel", false},
                                      {"Enabled", true},
                                      {"Visible", true},
                                      {"HelpTag", kNone},
                                      {"AutoDeactivate", true},
                                      {"ButtonStyle", 0}} +
                           kFont + kParent},
        {"CheckBox", PropertyRecord{{"TabIndex", 0},
                                    {"TabStop", true},
                                    {"Caption", kNone},
                                    {"Enabled", true},
                                    {"Visible", true},
                                    {"HelpTag", kNone},
                                    {"AutoDeactivate", true}} +
                         kFont + PropertyRecord{{"State", 0}, {"Value", false}} + kDataBinding + kParent},
        {"RadioButton", PropertyRecord{{"TabIndex", 0},
                                       {"TabStop", true},
                                       {"Caption", kNone},
                                       {"Enabled", true},
                                       {"Visible", true},
                                       {"HelpTag", kNone},
                                       {"AutoDeactivate", true}} +
                            kFont + PropertyRecord{{"Value", false}} + kParent},
        {"PopupMenu", PropertyRecord{{"TabIndex", 0},
                                     {"TabStop", true},
                                     {"Enabled", true},
                                     {"InitialValue", kNone},
                                     {"ListIndex", 0},
                                     {"Visible", true},
                                     {"HelpTag", kNone},
                                     {"AutoDeactivate", true}} +
                          kFont + kDataBinding + kParent},
        {"TextField", PropertyRecord{{"TabIndex", 0},
                                     {"TabStop", true},
                                     {"Border", true},
                                     {"Password", false},
                                     {"UseFocusRing", true},
                                     {"TextColor", kBlack},
                                     {"BackColor", kWhite},
                                     {"Enabled", true},
                                     {"Format", kNone},
                                     {"Visible", true},
                                     {"HelpTag", kNone},
                                     {"AutoDeactivate", true}} +
                          kFont +
                          PropertyRecord{{"CueText", kNone},
                                         {"Text", kNone},
                                         {"Mask", kNone},
                                         {"ReadOnly", false},
                                         {"LimitText", 0},
                                         {"AcceptTabs", false},
                                         {"Alignment", 0},
                                         {"AutomaticallyCheckSpelling", false}} +
                          kDataBinding + kParent},
        {"Listbox", PropertyRecord{{"TabIndex", 0},
                                   {"TabStop", true},
                                   {"Visible", true},
                                   {"HelpTag", kNone},
                                   {"AutoDeactivate", true},
                                   {"Enabled", true},
                                   {"Border", true},
                                   {"ColumnCount", 1},
                                   {"ColumnWidths", kNone},
                                   {"HasHeading", true},
                                   {"UseFocusRing", false},
                                   {"InitialValue", kNone},
                                   {"HeadingIndex", -1},
                                   {"ScrollbarHorizontal", false},
                                   {"ScrollBarVertical", true},
                                   {"GridLinesHorizontal", 0},
                                   {"GridLinesVertical", 0},
                                   {"DefaultRowHeight", -1},
                                   {"_ScrollWidth", -1},
                                   {"_ScrollOffset", 0}} +
                        kFont +
                        PropertyRecord{{"Hierarchical", false},
                                       {"EnableDrag", false},
                                       {"EnableDragReorder", false},
                                       {"RequiresSelection", false},
                                       {"SelectionType", 0},
                                       {"ColumnsResizable", false},
                                       {"AutoHideScrollbars", true}} +
                        kDataBinding + kParent},
        {"ProgressBar",
         {{"Visible", false},
          {"HelpTag", kNone},
          {"AutoDeactivate", true},
          {"Enabled", true},
          {"Value", 0},
          {"Maximum", 0},
          {"InitialParent", kNone}}},
        {"Separator",
         {{"TabIndex", 0},
          {"TabStop", true},
          {"InitialParent", kNone},
          {"Visible", true},
          {"HelpTag", kNone},
          {"AutoDeactivate", true},
          {"Enabled", true}}},
        {"UpDownArrows",
         {{"TabIndex", 0},
          {"TabStop", true},
          {"InitialParent", kNone},
          {"Visible", true},
          {"HelpTag", kNone},
          {"AutoDeactivate", true},
          {"Enabled", true},
          {"AcceptFocus", false}}},
        {"Canvas",
         {{"TabIndex", 0},
          {"TabStop", true},
          {"Visible", true},
          {"HelpTag", kNone},
          {"AutoDeactivate", true},
          {"Enabled", true},
          {"UseFocusRing", true},
          {"AcceptFocus", false},
          {"AcceptTabs", false},
          {"DoubleBuffer", false},
          {"EraseBackground", true},
          {"InitialParent", kNone}}},
    };
    // The span covers the static array, so each record it points into lives until the program
    // ends.
    return kStandard;
}

} // namespace

// Searches linearly in kStandard's order. The pointer returned refers to the static record and
// stays valid. It is null for an unknown name and for a class that has no standard record, such as
// Window.
const PropertyRecord *StandardRecord(std::string_view className) {
    for (const Standard &s : standards())
        if (className == s.className) return &s.record;
    return nullptr;
}

// The class objects live in an unnamed namespace; these accessors are how other files reach them,
// by reference to the single object of each class.
const PropertyClass &ControlProperties() { return cControl; }
const PropertyClass &RectControlProperties() { return cRectControl; }
const PropertyClass &TextEditProperties() { return cTextEdit; }
const PropertyClass &PagePanelProperties() { return cPagePanel; }
const PropertyClass &LabelProperties() { return cLabel; }
const PropertyClass &PushButtonProperties() { return cPushButton; }
const PropertyClass &CheckBoxProperties() { return cCheckBox; }
const PropertyClass &RadioButtonProperties() { return cRadioButton; }
const PropertyClass &PopupMenuProperties() { return cPopupMenu; }
const PropertyClass &TextFieldProperties() { return cTextField; }
const PropertyClass &ListboxProperties() { return cListbox; }
const PropertyClass &ProgressBarProperties() { return cProgressBar; }
const PropertyClass &SeparatorProperties() { return cSeparator; }
const PropertyClass &UpDownArrowsProperties() { return cUpDownArrows; }
const PropertyClass &CanvasProperties() { return cCanvas; }
const PropertyClass &ContextualMenuProperties() { return cContextualMenu; }
const PropertyClass &WindowProperties() { return cWindow; }
const PropertyClass &ThreadProperties() { return cThread; }

// Compares className exactly against each name in kAll and returns the first match, or null when
// none matches.
const PropertyClass *FindPropertyClass(std::string_view className) {
    for (const PropertyClass *c : kAll)
        if (className == c->name) return c;
    return nullptr;
}

} // namespace vt
