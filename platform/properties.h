#pragma once
// The declared properties of every class that takes design records, in the
// order the records give them, with their types. One table per class; a
// class's table holds only what it adds to its base:
//
//   Control        Name, Index, TabPanelIndex
//   RectControl    position, size, lock flags, state, help tag, container
//   TextEdit       (nothing of its own; between TextField and RectControl)
//   PagePanel, Label, PushButton, CheckBox, RadioButton, PopupMenu,
//   TextField, Listbox, ProgressBar, Separator, UpDownArrows, Canvas
//                  their own properties, on RectControl
//   ContextualMenu UseMacCMM, on Control
//   Window         the 21 window properties
//   Thread         Priority, StackSize
//
// Names are matched without regard to letter case ("MacProcID" reaches
// MacProcId, "Multiline" MultiLine, "ScrollbarHorizontal" ScrollBarHorizontal).
#include "platform/records.h"

#include <string_view>

namespace vt {

const PropertyClass &ControlProperties();
const PropertyClass &RectControlProperties();
const PropertyClass &TextEditProperties();
const PropertyClass &PagePanelProperties();
const PropertyClass &LabelProperties();
const PropertyClass &PushButtonProperties();
const PropertyClass &CheckBoxProperties();
const PropertyClass &RadioButtonProperties();
const PropertyClass &PopupMenuProperties();
const PropertyClass &TextFieldProperties();
const PropertyClass &ListboxProperties();
const PropertyClass &ProgressBarProperties();
const PropertyClass &SeparatorProperties();
const PropertyClass &UpDownArrowsProperties();
const PropertyClass &CanvasProperties();
const PropertyClass &ContextualMenuProperties();
const PropertyClass &WindowProperties();
const PropertyClass &ThreadProperties();

// The design record of a control of the class of that exact name after the
// common head (Name, Index, Left, Top, Width, Height, the four locks and
// TabPanelIndex): each property in record order, spelt as the records spell
// it, with the value a control takes when its design gives no other. The
// windows' records are built from it and the declarations above are checked
// against it. nullptr for a class no window places as a control of its own.
const PropertyRecord *StandardRecord(std::string_view className);

// The platform class of that exact name, or nullptr.
const PropertyClass *FindPropertyClass(std::string_view className);

} // namespace vt
