#pragma once
// Shared by the benchmarks that drop a big folder on the window: a folder of
// small files as a camera library looks, made once per run (or kept).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace vt::bench {

// A folder `root` of `rows` small files in subfolders of a thousand: JPEG,
// PNG and text heads, names that sort like photos. False when a file could
// not be made.
inline bool MakePhotoLibraryAt(const std::string &root, int rows) {
    constexpr int kFilesPerFolder = 1000;
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return false;
    static const std::string heads[] = {
        std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\x01\0H", 16),
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        std::string("holiday notes\n"),
    };
    static const char *const exts[] = {".JPG", ".png", ".txt"};
    std::string folder;
    for (int i = 0; i < rows; ++i) {
        if (i % kFilesPerFolder == 0) {
            folder = root + "/" + std::to_string(2000 + i / kFilesPerFolder);
            ::mkdir(folder.c_str(), 0755);
        }
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%06d%s", i, exts[i % 3]);
        const std::string path = folder + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return false;
        const std::string &head = heads[i % 3];
        const bool written = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
        ::close(fd);
        if (!written) return false;
    }
    return true;
}

// MakePhotoLibraryAt as "Photos" in a new folder /tmp/<prefix>XXXXXX; empty
// when it failed.
inline std::string MakePhotoLibrary(const std::string &prefix, int rows) {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) return {};
    const std::string root = tmpl + "/Photos";
    return MakePhotoLibraryAt(root, rows) ? root : std::string();
}

} // namespace vt::bench
