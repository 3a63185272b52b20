#pragma once
// The joining worker: appends its input files, in order, to one output file
// in a destination folder, reporting through three events raised on its own
// fiber.
#include "platform/control.h"
#include "platform/folderitem.h"
#include "platform/thread.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

class FileJointThread : public Thread {
public:
    const char *className() const override { return "FileJointThread"; }
    bool isA(const std::string &cls) const override {
        return cls == "FileJointThread" || Thread::isA(cls);
    }

    std::vector<FolderItemPtr> p_inF;  // the input files, in joining order
    FolderItemPtr p_outF;              // the destination folder
    std::string p_FileName;            // the name of the joined file
    bool p_Stop = false;               // stop requested

    EventSlot<void(FileJointThread &)> BindingStart;
    EventSlot<void(FileJointThread &, std::int32_t, std::int32_t)> BindingProgress;
    EventSlot<void(FileJointThread &, bool, const std::string &)> BindingComplete;
    EventSlot<void(FileJointThread &, const std::string &)> CRC;

    bool MP_Joint(const FolderItemPtr &input, const FolderItemPtr &output);
    void MP_Stop() { p_Stop = true; }
    void MP_Initialize() {
        p_FileName.clear();
        p_inF.clear();
        p_outF.reset();
        p_Stop = false;
    }

protected:
    void Event_Run() override;
    std::function<void()> captureJob() override {
        return [this, in = p_inF, out = p_outF, name = p_FileName, stop = p_Stop] {
            p_inF = in;
            p_outF = out;
            p_FileName = name;
            p_Stop = stop;
        };
    }
};

} // namespace vt
