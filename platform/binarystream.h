#pragma once
// Byte streams on plain files.
//
// Reads and writes go to an explicit position (pread/pwrite), so the stream
// keeps its own position. Only plain files are opened: a FIFO, socket or
// device is refused before anything can block on it. Failures are recorded
// in LastErrorCode()/LastErrorMessage(); nothing is thrown.
#include "platform/fserror.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

class BinaryStream;
using BinaryStreamPtr = std::shared_ptr<BinaryStream>;

// Why an open failed, for callers that get no stream back.
using OpenError = FileErrorState;

class BinaryStream {
public:
    // Opens an existing plain file for reading only, positioned at 0.
    static BinaryStreamPtr OpenRead(const std::string &path, OpenError *err = nullptr);
    // Opens an existing plain file for reading and writing, positioned at
    // its end.
    static BinaryStreamPtr OpenReadWrite(const std::string &path, OpenError *err = nullptr);
    // Creates a new file for reading and writing; fails when the name is
    // already taken (by anything, a dangling link included).
    static BinaryStreamPtr Create(const std::string &path, OpenError *err = nullptr);

    ~BinaryStream();
    BinaryStream(const BinaryStream &) = delete;
    BinaryStream &operator=(const BinaryStream &) = delete;

    // Reads up to n bytes from the position and advances it; fewer at the end
    // of the file, empty on failure (LastErrorCode tells the two apart).
    std::string Read(std::size_t n);
    // Reads up to n bytes into `buffer` and advances the position: the count
    // read (fewer at the end of the file), or -1 on failure.
    std::int64_t Read(char *buffer, std::size_t n);
    // Writes all bytes at the position and advances it. False on failure;
    // what was written before the failure stays.
    bool Write(std::string_view bytes);
    std::uint64_t Position() const { return pos_; }
    void SetPosition(std::uint64_t pos) { pos_ = pos; }
    // Current size of the file.
    std::uint64_t Length() const;
    // True when the position is at or beyond the end of the file.
    bool Eof() const { return pos_ >= Length(); }
    bool IsOpen() const { return fd_ >= 0; }
    bool Writable() const { return writable_; }
    // Device and inode of the open file.
    std::optional<ItemIdentity> Identity() const;
    // Closes the file; later reads and writes fail. False when the close
    // reported an error (a write may not have reached the disk).
    bool Close();

    int LastErrorCode() const { return err_.code; }
    int LastErrno() const { return err_.sysErrno; }
    const std::string &LastErrorMessage() const { return err_.message; }

private:
    BinaryStream(int fd, bool writable, std::string path, std::uint64_t pos);
    static BinaryStreamPtr Open(const std::string &path, int flags, bool create, OpenError *err);

    int fd_;
    bool writable_;
    std::string path_;
    std::uint64_t pos_;
    mutable FileErrorState err_;
};

// The first n bytes of a plain file at `path` (fewer when it is shorter).
// Nothing when the item is not a plain file or cannot be read. A path known
// to be a plain file (from a listing) skips the up-front type check; the
// opened file is checked either way.
std::optional<std::string> ReadHeadSample(const std::string &path, std::size_t n = 256,
                                          bool knownPlainFile = false, OpenError *err = nullptr);
// The same for the entry `name` of the folder open at `dirfd` (AT_FDCWD: a
// path); `path` is the item's whole path, for messages.
std::optional<std::string> ReadHeadSampleAt(int dirfd, const char *name, const std::string &path,
                                            std::size_t n, bool knownPlainFile, OpenError *err);

} // namespace vt
