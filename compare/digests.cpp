// Looks at files and their digests, safe on any thread: the samples' digest,
// the whole-file digest and the facts of a plain file.
#include "compare/engine.h"

#include "compare/filestate.h"

#include "platform/binarystream.h"
#include "platform/fssys.h"
#include "platform/md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace vt::compare {

std::optional<std::string> SampledDigestNow(const FolderItem &file) {
    const BinaryStreamPtr in = file.OpenAsBinaryFile(false);
    if (!in) return std::nullopt;
    MD5Digest digest;
    char sample[kSampleSize];
    for (const Sample &place : SamplePlaces(in->Length())) {
        in->SetPosition(place.offset);
        const std::int64_t got = in->Read(sample, place.size);
        if (got < 0) return std::nullopt;
        digest.Process(sample, static_cast<std::size_t>(got));
    }
    in->Close();
    return digest.Value();
}

std::optional<std::string> WholeFileDigest(const std::string &path, const std::atomic<bool> &stop) {
    try {
        // Look before opening: opening a device can have effects of its own.
        struct statx sx {};
        if (fsys::StatxAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0 ||
            !S_ISREG(sx.stx_mode))
            return std::nullopt;
        const fsys::Fd fd(
            fsys::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        // A file of more than one block is read from start to end: let the
        // kernel read ahead further.
        if (static_cast<std::uint64_t>(st.st_size) > kDigestBlock)
            ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        thread_local std::unique_ptr<char[]> block;
        if (!block) block.reset(new char[kDigestBlock]);
        MD5Digest digest;
        off_t at = 0;
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return std::nullopt;
            std::size_t got = 0;
            while (got < kDigestBlock) {
                const ssize_t r = fsys::PRead(fd.get(), block.get() + got, kDigestBlock - got, at);
                if (r < 0) return std::nullopt;
                if (r == 0) break;
                got += static_cast<std::size_t>(r);
                at += r;
            }
            digest.Process(block.get(), got);
            // A short block is the end of the file.
            if (got < kDigestBlock) break;
        }
        return digest.Value();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<FileFacts> PlainFileFacts(const std::string &path) {
    // What a row keeps of the state, so that the two can be compared.
    struct statx st {};
    if (path.empty() || path.find('\0') != std::string::npos ||
        fsys::StatxAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                      STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME | STATX_MTIME | STATX_CTIME,
                      &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return std::nullopt;
    const FileState state = StateOf(st);
    return FileFacts{state.id, state.length, state};
}

std::optional<FileFacts> PlainFileFactsAndOpen(const std::string &path) {
    std::optional<FileFacts> facts = PlainFileFacts(path);
    if (!facts) return facts;
    // The plain file looked at, and nothing else, opened for reading.
    const fsys::Fd fd(fsys::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    facts->opens = fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                   ItemIdentity{st.st_dev, st.st_ino} == facts->identity;
    return facts;
}

} // namespace vt::compare
