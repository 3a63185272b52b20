#include "join/filejointthread.h"

#include "join/joinoutput.h"
#include "join/jointexts.h"
#include "join/opening.h"
#include "platform/notice.h"
#include "platform/thread.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace vt {

using joinwork::Opening;
using joinwork::OpeningAsked;
using joinwork::Output;
using joinwork::Session;
using joinwork::SessionHold;

namespace {

void ShowNotes(const std::vector<std::string> &notes) {
    if (notes.empty()) return;
    std::string text;
    for (const std::string &n : notes) text += (text.empty() ? "" : "\n") + n;
    ShowNotice(text);
}

void ShowBox(const std::string &box) {
    if (!box.empty()) ShowNotice(box);
}

} // namespace

template <class T>
std::optional<T> FileJointThread::await(const std::shared_ptr<Session> &s, std::function<T(Output &)> task) {
    // Cancel takes effect between two steps; the call under way is waited
    // for while its disk answers, and given up only once it goes a second
    // without an answer (a hung disk).
    std::optional<T> result = OffThread(
        [s, task = std::move(task)] {
            std::lock_guard lock(s->mutex);
            try {
                return task(s->out);
            } catch (...) {
                return T{}; // failed
            }
        },
        [this] { return stopAsked(); }, Patience::WhileAnswering, s->disk);
    if (!result) s->out.GiveUp();
    return result;
}

bool FileJointThread::stopAsked() const { return p_Stop || (p_StopRequested && p_StopRequested()); }

void FileJointThread::complete(bool ok, const std::string &status) {
    completed_ = true;
    BindingComplete.raise(*this, ok, status);
}

void FileJointThread::Event_Run() {
    completed_ = false;
    try {
        runJoin();
    } catch (const WorkerCancelled &) {
        throw; // the program is closing: leave the window alone
    } catch (...) {
        // A handler failed: the run still ends through its completion event
        // (which unlocks the window), then the error is reported.
        if (!completed_) complete(false, kFailed);
        throw;
    }
}

// ---- The steps of a run -------------------------------------------------------------

std::optional<Opening> FileJointThread::openOutput(const std::shared_ptr<Session> &s,
                                                   const OpeningAsked &asked) {
    std::optional<Opening> found =
        await<Opening>(s, [asked](Output &out) { return joinwork::LookBeforeOpening(asked, out); });
    if (!found || !found->opened) return found;
    // The proofs of what killed appends left read their inputs, on disks
    // that may not answer: each is waited for while its disk answers, and the
    // run goes on without it once it stops.
    joinwork::ProveTakeBacks(found->proofs);
    return await<Opening>(s, [found = std::move(*found), target = asked.targetPath](Output &out) mutable {
        found.box = out.OpenOutput(target, found.proofs);
        found.notes = out.notes();
        found.appending = out.appending();
        return std::move(found);
    });
}

bool FileJointThread::refusedAtOpening(const Opening &opening) {
    if (opening.outputIsInput) {
        // Under another spelling both paths are named: neither alone shows it.
        ShowNotice(opening.inputSpelledOtherwise.empty()
                       ? std::string(kOutputIsInput)
                       : std::string(kOutputIsInput) + "\n" + opening.outputPath + "\n" +
                             opening.inputSpelledOtherwise);
        return true;
    }
    if (!opening.unusable.empty()) {
        std::string text = std::string(kJointError) + "\n" + JoinText::InputsUnusable();
        for (const auto &[path, reason] : opening.unusable) text += "\n" + path + " : " + reason;
        ShowNotice(text);
        return true;
    }
    ShowNotes(opening.notes);
    if (!opening.box.empty()) {
        ShowNotice(opening.box);
        return true;
    }
    return false;
}

std::optional<bool> FileJointThread::appendInput(const std::shared_ptr<Session> &s, const std::string &path,
                                                 const std::optional<ListedInput> &listed) {
    const std::optional<Output::Step> begun = await<Output::Step>(
        s, [path, listed](Output &out) { return out.Begin(path, listed ? &*listed : nullptr); });
    if (!begun) return std::nullopt;
    ShowBox(begun->box);
    if (!begun->ok) return false;
    bool ok = true;
    for (;;) {
        // A stop (the program closing) ends the copy at its next step, the
        // part copied taken back.
        if (p_Stop) {
            if (!await<bool>(s, [](Output &out) { return out.Abort(), true; })) return std::nullopt;
            return ok;
        }
        const std::optional<Output::Copied> copied =
            await<Output::Copied>(s, [](Output &out) { return out.CopyStep(); });
        if (!copied) return std::nullopt;
        ShowBox(copied->box);
        if (!copied->ok) ok = false;
        if (copied->done) return ok;
        YieldNow();
    }
}

std::optional<std::string> FileJointThread::finishOutput(const std::shared_ptr<Session> &s, bool publish) {
    return await<std::string>(s, [publish](Output &out) {
        std::string box = publish ? out.Finish() : std::string();
        out.Close();
        return box;
    });
}

void FileJointThread::runJoin() {
    BindingStart.raise(*this);
    if (p_Gather) p_Gather(*this);
    const std::int32_t last = static_cast<std::int32_t>(std::min<std::size_t>(
                                  p_inF.size(), std::numeric_limits<std::int32_t>::max())) -
                              1;
    if (!p_outF) return complete(false, kNoDestination);
    const FolderItemPtr target = p_outF->Child(p_FileName);
    // (The folder chosen is looked at on a helper: it gets a copy of its own.)
    OpeningAsked asked{std::make_shared<FolderItem>(*p_outF),
                       p_outF->AbsolutePath(),
                       p_FileName,
                       target ? target->AbsolutePath() : "",
                       {},
                       true};
    for (std::int32_t i = 0; i <= last; ++i) {
        const FolderItemPtr &in = p_inF[static_cast<std::size_t>(i)];
        asked.paths.push_back(in ? in->AbsolutePath() : std::string());
        YieldNow();
    }
    SessionHold hold(DiskOf(asked.folderPath));
    const std::shared_ptr<Session> &s = hold.session();
    auto diskDidNotAnswer = [&](const std::string &path) {
        ShowNotice(JoinText::DiskDidNotAnswer(path));
        complete(false, kCancelled);
    };

    // The first step: the folder is still the one chosen, the output is not
    // one of the inputs, every input is there and readable; then the
    // folder's leftovers are swept and the output opened.
    const std::optional<Opening> opening = openOutput(s, asked);
    if (!opening) return diskDidNotAnswer(asked.folderPath);
    if (!opening->pinned) return complete(false, kNoDestination);
    if (last < 0) return complete(false, kNoSources);
    if (!target) {
        ShowNotice(kBadOutputName);
        return complete(false, kFailed);
    }
    if (refusedAtOpening(*opening)) return complete(false, kFailed);

    // Each input in order, whole or not at all.
    bool ok = true;
    for (std::int32_t i = 0; i <= last && ok; ++i) {
        BindingProgress.raise(*this, i, last);
        if (p_Stop) break;
        const auto k = static_cast<std::size_t>(i);
        if (asked.paths[k].empty()) {
            ok = false;
            break;
        }
        const std::optional<bool> went =
            appendInput(s, asked.paths[k], k < p_inListed.size() ? p_inListed[k] : std::nullopt);
        if (!went) return diskDidNotAnswer(asked.paths[k]);
        ok = *went;
        YieldNow();
    }

    // A new output is named only when every input went in; an appended one
    // keeps its whole inputs also after a stop or a failure.
    const bool stopped = p_Stop;
    const std::optional<std::string> box = finishOutput(s, opening->appending || (ok && !stopped));
    if (!box) return diskDidNotAnswer(target->AbsolutePath());
    hold.Closed();
    if (!box->empty()) {
        ShowNotice(*box);
        ok = false;
    }
    complete(ok && !stopped, stopped ? kCancelled : ok ? kCompleted : kFailed);
}

bool FileJointThread::MP_Joint(const FolderItemPtr &input, const FolderItemPtr &output) {
    if (!input || !output) return false;
    const FolderItemPtr folder = output->Parent();
    if (!folder) return false;
    SessionHold hold(DiskOf(folder->AbsolutePath()));
    const std::shared_ptr<Session> &s = hold.session();
    const std::string in = input->AbsolutePath(), shown = output->AbsolutePath();
    auto diskDidNotAnswer = [](const std::string &path) {
        ShowNotice(JoinText::DiskDidNotAnswer(path));
        return false;
    };
    const std::optional<Opening> opening =
        openOutput(s, OpeningAsked{nullptr, folder->AbsolutePath(), output->Name(), shown, {in}, false});
    if (!opening) return diskDidNotAnswer(shown);
    if (refusedAtOpening(*opening)) return false;
    const std::optional<bool> went = appendInput(s, in, std::nullopt);
    if (!went) return diskDidNotAnswer(in);
    // (What an input that did not go in wrote is taken back already.)
    const std::optional<std::string> box = finishOutput(s, *went && (opening->appending || !p_Stop));
    if (!box) return diskDidNotAnswer(shown);
    hold.Closed();
    if (!*went) return false;
    ShowBox(*box);
    return box->empty();
}

} // namespace vt
