#pragma once
// Design data of the main window and of the About window: the window records
// and every member in creation order, each with its class, the text size set
// in code at creation, its design record and the events the window binds.
//
// The window classes build themselves from these tables: for each member, in
// order, create it, register it under its name, set the text size (when not 0)
// and the text unit (text classes only) and apply its record. Each of its
// events is bound to the window's handler `<name>_<event>`, in the listed
// order, before any member event is raised; the main window's handlers are
// listed in members.inc, which a test keeps in step with the table.
#include "platform/records.h"

#include <string>
#include <string_view>
#include <vector>

namespace vt {

struct MemberDesign {
    std::string name;          // registration name, irregular capitals kept
    std::string className;     // "PagePanel", "Label", ..., "MyThread", "FileJointThread"
    int textSize = 0;          // set in code before the record; 0 = the platform's standard size
    bool setsTextUnit = false; // text classes get text unit 0 at creation
    int createStep = 0;        // the design's creation step: thirty members each, in order
    // Container, as the record says: "" (on the window, or a worker),
    // a page panel, or another control (ProgressBar1 lies in StaticText15).
    std::string container;
    // The page panel and page that show the member; "" and -1 when it lies
    // directly on the window or is a worker.
    std::string panel;
    int page = -1;
    PropertyRecord record;
    std::vector<std::string> events; // in binding order; handler = name + "_" + event
};

// The main window's own record (21 properties).
const PropertyRecord &Window1Record();

// All 158 members of the main window, in creation order.
const std::vector<MemberDesign> &Window1Members();

// The member of that name (letter case ignored), or nullptr.
const MemberDesign *FindWindow1Member(std::string_view name);

// The About window's own record (21 properties) and its five members in
// creation order (Canvas1, StaticText1, StaticText2, StaticText4,
// ContextualMenu1).
const PropertyRecord &AboutWindowRecord();
const std::vector<MemberDesign> &AboutWindowMembers();

// The value of the named property in a record (letter case ignored), or
// nullptr when the record leaves it out.
const PropertyValue *FindDesignValue(const PropertyRecord &record, std::string_view name);

} // namespace vt
