#pragma once
// The looks for the items of paths handed to the program (its command line,
// a later launch through the session bus), made off the window's thread:
// the paths may lie on a disk that does not answer, and the window never
// waits for one.
//
// One helper call looks at a request's paths in turn. The event loop takes
// what it found in the order asked and watches the call: once the call has
// gone silent (the one hang rule of platform/thread.h) on a path, that path
// is given up as not answered, the call is dropped (it writes nothing more,
// whatever it finds when its disk answers), and a new call goes on with the
// paths after it, so a silent disk holds up none of the others.
#include "platform/folderitem.h"
#include "platform/opendoc.h"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace vt {

class DocumentLooks {
public:
    // What became of each path of a request, in the order asked.
    enum class Fate {
        Looking,  // still looked at when the looks were ended
        Found,    // its item, not handed on to `found`
        HandedOn, // its item went to `found`
        NoItem,   // it names no item
        Silent,   // given up: its disk did not answer
    };
    struct Outcome {
        std::vector<std::string> paths;
        std::vector<Fate> fates;
        std::vector<FolderItemPtr> items; // the item of each Found or HandedOn path
        bool ended = false;               // EndAll: the program is ending

        // The paths of one fate, in the order asked.
        std::vector<std::string> Paths(Fate fate) const;
    };
    // Each item found, in the order asked, as soon as the paths before it
    // are settled (empty: all of them go to `settled`).
    using Found = std::function<void(const FolderItemPtr &)>;
    // Once, when every path is settled, or at EndAll.
    using Settled = std::function<void(const Outcome &)>;

    DocumentLooks();
    ~DocumentLooks();
    DocumentLooks(const DocumentLooks &) = delete;
    DocumentLooks &operator=(const DocumentLooks &) = delete;

    // Starts a look (event loop's thread only); `found` and `settled` are
    // called from the event loop, never from within Look.
    void Look(std::vector<std::string> paths, std::string cwd, PathGiver giver, Found found, Settled settled);
    // Ends every look at once, without waiting for a disk: each is settled
    // with what it has (Outcome::ended), its calls dropped.
    void EndAll();
    // Requests still looked at.
    std::size_t Looking() const { return requests_.size(); }

private:
    struct Request;
    void tick();
    // Takes what the request's call found, gives up a silent path; true
    // once every path is settled.
    bool advance(Request &r, std::vector<std::function<void()>> &after);

    std::list<std::unique_ptr<Request>> requests_;
    std::unique_ptr<QTimer> timer_;
    bool ticking_ = false;
};

} // namespace vt
