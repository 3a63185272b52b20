// A small FUSE file system for the tests: it shows a backing folder as it is,
// and hangs or lies on demand.
//
//   vt-hangfs BACKING CONTROL MOUNTPOINT [--own-ino] [FUSE options ...]
//
// The inode numbers are the backing folder's, unless --own-ino lets FUSE
// number them itself (then, as on many pass-through disks, a hard link gets
// a number of its own).
//
// Before each call it reads the words of the file CONTROL (missing = none):
//   an operation's name (getattr, readdir, open, create, read, write, unlink,
//   rmdir, mkdir, rename, link, fsync, statfs, xattr) or "all": that call
//   waits until the word is gone from CONTROL (the disk hangs);
//   "lie-ino":       every inode number is shown plus 1,000,000;
//   "time-float":    every time shown passes through a double, as seconds,
//                    so its nanoseconds drift (…877.087000523 shows as
//                    …877.087000608);
//   "time-seconds":  every time shown is cut to whole seconds;
//   "ctime-from-mtime": the change time shown is the modification time;
//   "no-rename-flags": a rename with RENAME_NOREPLACE or RENAME_EXCHANGE is
//                    refused with EINVAL, as on many network file systems;
//   "no-xattr":      setting an extended attribute fails with EOPNOTSUPP;
//   "short-read":    a read returns at most half of what was asked;
//   "slow-N":        every call answers only after N milliseconds (a slow
//                    disk that works: "slow-30", "slow-120");
//   "fold-case":     names are found whatever their ASCII letter case, as on
//                    exFAT and FAT: a name spelled in another case reaches
//                    the item, creating it anew finds it taken, and a rename
//                    to another case of the item's own name changes its case;
//   "ino-per-spelling": a path spelled otherwise than the items are named
//                    shows another inode number (the true number plus a
//                    hash of that spelling), as exFAT through FUSE does;
//   "no-links":      a hard link is refused with EPERM, as on exFAT and FAT.
// ---- Caching views (the comparison's proof by the act) ----
//   "cache-after-rename": a name the disk showed keeps answering looks (and,
//                    with "lazy-open", opens) from what the disk remembers of
//                    it after the backing file was renamed or removed behind
//                    its back, as rclone's mount does; a read of it fails
//                    with EIO. A rename or unlink through the disk forgets it;
//   "lazy-open":     an open of a name the disk no longer finds succeeds when
//                    it remembers the name; the read fails with EIO;
//   "no-rename":     every rename and link is refused with EPERM, deletes go;
//   "time-shift-N":  every time shown is N seconds later (N may be negative);
//   "time-zero":     every time shown is 0.
// ---- end of the caching views' words ----
// Words of network and cloud folders (see the block "network and cloud
// folders" below):
//   "ino-per-link":  every path shows an inode number of its own and a link
//                    count of 1, as sshfs shows the two names of a link;
//   "link-eio":      a hard link is refused with EIO, as rclone mount does;
//   "listxattr-eio": listing, reading and setting extended attributes fail
//                    with EIO, as on an rclone mount.
// The words of an exFAT stick through FUSE together:
//   "fold-case ino-per-spelling no-links no-rename-flags".
// Run it in the foreground (-f); unmount with fusermount3 -u.
#define FUSE_USE_VERSION 35
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

static char g_backing[PATH_MAX];
static char g_control[PATH_MAX];
static int g_ownIno; // --own-ino: FUSE numbers the inodes itself, as many FUSE disks do

static void readControl(char *buf, size_t size) {
    buf[0] = 0;
    int fd = open(g_control, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t n = read(fd, buf, size - 1);
    close(fd);
    buf[n > 0 ? n : 0] = 0;
}

static int hasWord(const char *text, const char *word) {
    size_t len = strlen(word);
    for (const char *p = text; (p = strstr(p, word)) != NULL; p += len) {
        int startOk = p == text || p[-1] == ' ' || p[-1] == '\n' || p[-1] == '\t';
        char end = p[len];
        if (startOk && (end == 0 || end == ' ' || end == '\n' || end == '\t')) return 1;
    }
    return 0;
}

static int setting(const char *word) {
    char buf[4096];
    readControl(buf, sizeof buf);
    return hasWord(buf, word);
}

// The N of a word "slow-N" in `text`, 0 without one.
static long slowness(const char *text) {
    for (const char *p = text; (p = strstr(p, "slow-")) != NULL; p += 5) {
        if (p != text && p[-1] != ' ' && p[-1] != '\n' && p[-1] != '\t') continue;
        char *end = NULL;
        long ms = strtol(p + 5, &end, 10);
        if (end != p + 5 && (*end == 0 || *end == ' ' || *end == '\n' || *end == '\t') && ms > 0) return ms;
    }
    return 0;
}

// Waits while CONTROL names this operation (or "all"), and then as long as
// a "slow-N" word says.
static void gate(const char *op) {
    for (;;) {
        char buf[4096];
        readControl(buf, sizeof buf);
        if (!hasWord(buf, op) && !hasWord(buf, "all")) {
            long ms = slowness(buf);
            if (ms > 0) {
                struct timespec slow = {ms / 1000, (ms % 1000) * 1000 * 1000};
                nanosleep(&slow, NULL);
            }
            return;
        }
        struct timespec ts = {0, 5 * 1000 * 1000};
        nanosleep(&ts, NULL);
    }
}

// The backing path of `path`. Under "fold-case" each name that is not there
// as spelled is looked for in its folder whatever its ASCII case; a name
// found nowhere stays as spelled (for a call that creates it). `*exact` (when
// given) tells whether every name was there as spelled.
static void resolve(char *out, const char *path, int foldCase, int *exact) {
    if (exact != NULL) *exact = 1;
    if (!foldCase) {
        snprintf(out, PATH_MAX, "%s%s", g_backing, path);
        return;
    }
    snprintf(out, PATH_MAX, "%s", g_backing);
    size_t len = strlen(out);
    const char *p = path;
    while (*p != 0) {
        while (*p == '/') ++p;
        if (*p == 0) break;
        const char *end = strchr(p, '/');
        size_t n = end != NULL ? (size_t)(end - p) : strlen(p);
        if (len + 1 + n >= PATH_MAX) break;
        out[len] = '/';
        memcpy(out + len + 1, p, n);
        out[len + 1 + n] = 0;
        struct stat st;
        if (lstat(out, &st) != 0) {
            out[len] = 0;
            DIR *d = opendir(len == 0 ? "/" : out);
            out[len] = '/';
            if (d != NULL) {
                struct dirent *e;
                while ((e = readdir(d)) != NULL) {
                    if (strlen(e->d_name) == n && strncasecmp(e->d_name, p, n) == 0) {
                        memcpy(out + len + 1, e->d_name, n);
                        if (exact != NULL) *exact = 0;
                        break;
                    }
                }
                closedir(d);
            }
        }
        len += 1 + n;
        p += n;
    }
}

static void full(char *out, const char *path) { resolve(out, path, setting("fold-case"), NULL); }

// Under "ino-per-spelling", the number a path spelled otherwise than its
// items are named shows: another one for each spelling.
static void spellIno(struct stat *st, const char *path) {
    char buf[4096];
    readControl(buf, sizeof buf);
    if (!hasWord(buf, "ino-per-spelling")) return;
    char p[PATH_MAX];
    int exact = 1;
    resolve(p, path, hasWord(buf, "fold-case"), &exact);
    if (exact) return;
    unsigned long long h = 1469598103934665603ULL;
    for (const char *c = path; *c != 0; ++c) h = (h ^ (unsigned char)*c) * 1099511628211ULL;
    st->st_ino += 1000000000ULL + (h % 1000000000ULL);
}

static void lie(struct stat *st) {
    if (setting("lie-ino")) st->st_ino += 1000000;
}

// A time through a double of seconds and back, as views that keep times in
// floating point show it.
static struct timespec throughDouble(struct timespec t) {
    double seconds = (double)t.tv_sec + (double)t.tv_nsec / 1e9;
    time_t whole = (time_t)seconds;
    if ((double)whole > seconds) whole -= 1;
    long nsec = (long)((seconds - (double)whole) * 1e9 + 0.5);
    struct timespec out = {whole, nsec};
    if (out.tv_nsec >= 1000000000L) {
        out.tv_sec += 1;
        out.tv_nsec -= 1000000000L;
    }
    return out;
}

// ---- Words of the join's tests (helper c) --------------------------------------
//   "times-after-read": once a file has been read, every look at it shows its
//                    modification and change times a second later, as a view
//                    that caches shows a file written through it first with
//                    its cache's times, then with those the disk behind gave
//                    it; its bytes do not change.
#define READ_FILES_MOST 256
static ino_t g_readFiles[READ_FILES_MOST];
static int g_readCount;
static pthread_mutex_t g_readMutex = PTHREAD_MUTEX_INITIALIZER;

static void noteRead(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    pthread_mutex_lock(&g_readMutex);
    int known = 0;
    for (int i = 0; i < g_readCount && !known; ++i) known = g_readFiles[i] == st.st_ino;
    if (!known && g_readCount < READ_FILES_MOST) g_readFiles[g_readCount++] = st.st_ino;
    pthread_mutex_unlock(&g_readMutex);
}

static void timesAfterRead(struct stat *st, ino_t backingIno) {
    if (!setting("times-after-read")) return;
    pthread_mutex_lock(&g_readMutex);
    int read = 0;
    for (int i = 0; i < g_readCount && !read; ++i) read = g_readFiles[i] == backingIno;
    pthread_mutex_unlock(&g_readMutex);
    if (!read) return;
    st->st_mtim.tv_sec += 1;
    st->st_ctim.tv_sec += 1;
}
// ---- End of the join's words ------------------------------------------------------

// The times as the words in CONTROL distort them.
static void distortTimes(struct stat *st) {
    char buf[4096];
    readControl(buf, sizeof buf);
    if (hasWord(buf, "ctime-from-mtime")) st->st_ctim = st->st_mtim;
    if (hasWord(buf, "time-float")) {
        st->st_atim = throughDouble(st->st_atim);
        st->st_mtim = throughDouble(st->st_mtim);
        st->st_ctim = throughDouble(st->st_ctim);
    }
    if (hasWord(buf, "time-seconds")) st->st_atim.tv_nsec = st->st_mtim.tv_nsec = st->st_ctim.tv_nsec = 0;
}

// ---- Caching views (the comparison's proof by the act) ----

// What the disk remembers of the names it showed: their last looks.
#define REMEMBERED 256
static struct {
    char path[PATH_MAX];
    struct stat st;
} g_remembered[REMEMBERED];
static int g_rememberedNext;
static pthread_mutex_t g_rememberedLock = PTHREAD_MUTEX_INITIALIZER;
// The file handle of an open answered from memory: its reads fail.
#define REMEMBERED_FH ((uint64_t)-1)

static void remember(const char *path, const struct stat *st) {
    pthread_mutex_lock(&g_rememberedLock);
    int at = -1;
    for (int i = 0; i < REMEMBERED; ++i)
        if (strcmp(g_remembered[i].path, path) == 0) at = i;
    if (at < 0) at = g_rememberedNext++ % REMEMBERED;
    snprintf(g_remembered[at].path, PATH_MAX, "%s", path);
    g_remembered[at].st = *st;
    pthread_mutex_unlock(&g_rememberedLock);
}

static void forget(const char *path) {
    pthread_mutex_lock(&g_rememberedLock);
    for (int i = 0; i < REMEMBERED; ++i)
        if (strcmp(g_remembered[i].path, path) == 0) g_remembered[i].path[0] = 0;
    pthread_mutex_unlock(&g_rememberedLock);
}

static int recall(const char *path, struct stat *st) {
    int found = 0;
    pthread_mutex_lock(&g_rememberedLock);
    for (int i = 0; i < REMEMBERED && !found; ++i)
        if (path[0] != 0 && strcmp(g_remembered[i].path, path) == 0) {
            *st = g_remembered[i].st;
            found = 1;
        }
    pthread_mutex_unlock(&g_rememberedLock);
    return found;
}

// The shift of a word "time-shift-N" in `text`, 0 without one.
static long timeShift(const char *text) {
    for (const char *p = text; (p = strstr(p, "time-shift-")) != NULL; p += 11) {
        if (p != text && p[-1] != ' ' && p[-1] != '\n' && p[-1] != '\t') continue;
        char *end = NULL;
        long s = strtol(p + 11, &end, 10);
        if (end != p + 11 && (*end == 0 || *end == ' ' || *end == '\n' || *end == '\t')) return s;
    }
    return 0;
}

static void shiftTimes(struct stat *st, const char *words) {
    if (hasWord(words, "time-zero")) {
        st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = 0;
        st->st_atim.tv_nsec = st->st_mtim.tv_nsec = st->st_ctim.tv_nsec = 0;
        return;
    }
    long s = timeShift(words);
    st->st_atim.tv_sec += s;
    st->st_mtim.tv_sec += s;
    st->st_ctim.tv_sec += s;
}

// ---- end of the caching views' code ----

// ---- network and cloud folders (sshfs, rclone) ------------------------------
// What sshfs and rclone mounts show, without them: see the words above.

static unsigned long long pathHash(const char *path) {
    unsigned long long h = 1469598103934665603ULL;
    for (const char *c = path; *c != 0; ++c) h = (h ^ (unsigned char)*c) * 1099511628211ULL;
    return h;
}

// Under "ino-per-link", every path its own inode number and a link count of 1.
static void linkIno(struct stat *st, const char *path) {
    if (!setting("ino-per-link")) return;
    st->st_ino = 2000000000ULL + pathHash(path) % 1000000000ULL;
    if (!S_ISDIR(st->st_mode)) st->st_nlink = 1;
}

// The error "link-eio" or "listxattr-eio" gives the call `op`, 0 without it.
static int cloudRefuses(const char *op) {
    char word[32];
    snprintf(word, sizeof word, "%s-eio", op);
    return setting(word) ? -EIO : 0;
}
// ---- end of network and cloud folders ----------------------------------------

static int hf_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    gate("getattr");
    int r;
    char words[4096];
    readControl(words, sizeof words);
    if (fi != NULL && fi->fh == REMEMBERED_FH) {
        // An open answered from memory: so is its look.
        if (recall(path, st)) return 0;
        return -EIO;
    }
    if (fi != NULL) {
        r = fstat((int)fi->fh, st);
    } else {
        char p[PATH_MAX];
        full(p, path);
        r = lstat(p, st);
    }
    if (r < 0) {
        int e = errno;
        if (e == ENOENT && hasWord(words, "cache-after-rename") && recall(path, st)) return 0;
        return -e;
    }
    timesAfterRead(st, st->st_ino);
    lie(st);
    spellIno(st, path);
    linkIno(st, path);
    distortTimes(st);
    shiftTimes(st, words);
    if (fi == NULL && S_ISREG(st->st_mode) &&
        (hasWord(words, "cache-after-rename") || hasWord(words, "lazy-open")))
        remember(path, st);
    return 0;
}

static int hf_readlink(const char *path, char *buf, size_t size) {
    gate("getattr");
    char p[PATH_MAX];
    full(p, path);
    ssize_t n = readlink(p, buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = 0;
    return 0;
}

static int hf_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info *fi,
                      enum fuse_readdir_flags flags) {
    (void)off;
    (void)fi;
    (void)flags;
    gate("readdir");
    char p[PATH_MAX];
    full(p, path);
    DIR *d = opendir(p);
    if (d == NULL) return -errno;
    int lieIno = setting("lie-ino");
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino + (lieIno ? 1000000 : 0);
        st.st_mode = (mode_t)(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, 0, 0)) break;
    }
    closedir(d);
    return 0;
}

static int hf_mknod(const char *path, mode_t mode, dev_t rdev) {
    gate("create");
    char p[PATH_MAX];
    full(p, path);
    int r = S_ISFIFO(mode) ? mkfifo(p, mode) : mknod(p, mode, rdev);
    return r < 0 ? -errno : 0;
}

static int hf_mkdir(const char *path, mode_t mode) {
    gate("mkdir");
    char p[PATH_MAX];
    full(p, path);
    return mkdir(p, mode) < 0 ? -errno : 0;
}

static int hf_unlink(const char *path) {
    gate("unlink");
    forget(path);
    char p[PATH_MAX];
    full(p, path);
    return unlink(p) < 0 ? -errno : 0;
}

static int hf_rmdir(const char *path) {
    gate("rmdir");
    char p[PATH_MAX];
    full(p, path);
    return rmdir(p) < 0 ? -errno : 0;
}

static int hf_symlink(const char *target, const char *path) {
    gate("create");
    char p[PATH_MAX];
    full(p, path);
    return symlink(target, p) < 0 ? -errno : 0;
}

static int hf_rename(const char *from, const char *to, unsigned int flags) {
    gate("rename");
    if (setting("no-rename")) return -EPERM;
    if (flags != 0 && setting("no-rename-flags")) return -EINVAL;
    forget(from);
    forget(to);
    char a[PATH_MAX], b[PATH_MAX];
    full(a, from);
    full(b, to);
    if (strcmp(a, b) == 0 && setting("fold-case")) {
        // Another case of the item's own name: the item takes that case.
        if (flags & RENAME_EXCHANGE) return 0;
        const char *last = strrchr(to, '/');
        char *slash = strrchr(b, '/');
        if (last == NULL || slash == NULL) return -EINVAL;
        snprintf(slash + 1, PATH_MAX - (size_t)(slash + 1 - b), "%s", last + 1);
        if (strcmp(a, b) == 0) return 0;
        return renameat2(AT_FDCWD, a, AT_FDCWD, b, 0) < 0 ? -errno : 0;
    }
    return renameat2(AT_FDCWD, a, AT_FDCWD, b, flags) < 0 ? -errno : 0;
}

static int hf_link(const char *from, const char *to) {
    gate("link");
    if (setting("no-links") || setting("no-rename")) return -EPERM;
    if (cloudRefuses("link")) return -EIO;
    char a[PATH_MAX], b[PATH_MAX];
    full(a, from);
    full(b, to);
    return link(a, b) < 0 ? -errno : 0;
}

static int hf_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
    gate("setattr");
    if (fi != NULL) return fchmod((int)fi->fh, mode) < 0 ? -errno : 0;
    char p[PATH_MAX];
    full(p, path);
    return chmod(p, mode) < 0 ? -errno : 0;
}

static int hf_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi) {
    gate("setattr");
    if (fi != NULL) return fchown((int)fi->fh, uid, gid) < 0 ? -errno : 0;
    char p[PATH_MAX];
    full(p, path);
    return lchown(p, uid, gid) < 0 ? -errno : 0;
}

static int hf_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
    gate("write");
    if (fi != NULL) return ftruncate((int)fi->fh, size) < 0 ? -errno : 0;
    char p[PATH_MAX];
    full(p, path);
    return truncate(p, size) < 0 ? -errno : 0;
}

static int hf_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
    gate("setattr");
    if (fi != NULL) return futimens((int)fi->fh, tv) < 0 ? -errno : 0;
    char p[PATH_MAX];
    full(p, path);
    return utimensat(AT_FDCWD, p, tv, AT_SYMLINK_NOFOLLOW) < 0 ? -errno : 0;
}

static int hf_open(const char *path, struct fuse_file_info *fi) {
    gate("open");
    char p[PATH_MAX];
    full(p, path);
    int fd = open(p, fi->flags & ~O_NOFOLLOW);
    if (fd < 0) {
        int e = errno;
        struct stat st;
        if (e == ENOENT && setting("lazy-open") && recall(path, &st)) {
            fi->fh = REMEMBERED_FH;
            return 0;
        }
        return -e;
    }
    fi->fh = (uint64_t)fd;
    return 0;
}

static int hf_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
    gate("create");
    char p[PATH_MAX];
    full(p, path);
    int fd = open(p, fi->flags, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int hf_read(const char *path, char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)path;
    gate("read");
    if (fi->fh == REMEMBERED_FH) return -EIO;
    if (setting("short-read") && size > 1) size /= 2;
    if (setting("times-after-read")) noteRead((int)fi->fh);
    ssize_t n = pread((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int hf_write(const char *path, const char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)path;
    gate("write");
    ssize_t n = pwrite((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int hf_statfs(const char *path, struct statvfs *st) {
    gate("statfs");
    char p[PATH_MAX];
    full(p, path);
    return statvfs(p, st) < 0 ? -errno : 0;
}

static int hf_release(const char *path, struct fuse_file_info *fi) {
    (void)path;
    if (fi->fh == REMEMBERED_FH) return 0;
    close((int)fi->fh);
    return 0;
}

static int hf_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
    (void)path;
    gate("fsync");
    int r = datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
    return r < 0 ? -errno : 0;
}

static int hf_setxattr(const char *path, const char *name, const char *value, size_t size, int flags) {
    gate("xattr");
    if (cloudRefuses("listxattr")) return -EIO;
    if (setting("no-xattr")) return -EOPNOTSUPP;
    char p[PATH_MAX];
    full(p, path);
    return lsetxattr(p, name, value, size, flags) < 0 ? -errno : 0;
}

static int hf_getxattr(const char *path, const char *name, char *value, size_t size) {
    gate("xattr");
    if (cloudRefuses("listxattr")) return -EIO;
    char p[PATH_MAX];
    full(p, path);
    ssize_t n = lgetxattr(p, name, value, size);
    return n < 0 ? -errno : (int)n;
}

static int hf_listxattr(const char *path, char *list, size_t size) {
    gate("xattr");
    if (cloudRefuses("listxattr")) return -EIO;
    char p[PATH_MAX];
    full(p, path);
    ssize_t n = llistxattr(p, list, size);
    return n < 0 ? -errno : (int)n;
}

static int hf_removexattr(const char *path, const char *name) {
    gate("xattr");
    char p[PATH_MAX];
    full(p, path);
    return lremovexattr(p, name) < 0 ? -errno : 0;
}

static int hf_access(const char *path, int mask) {
    gate("getattr");
    char p[PATH_MAX];
    full(p, path);
    return access(p, mask) < 0 ? -errno : 0;
}

static void *hf_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
    (void)conn;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1; // every read and write reaches us, none served from a cache
    cfg->hard_remove = 1;
    cfg->use_ino = !g_ownIno;
    cfg->readdir_ino = !g_ownIno;
    return NULL;
}

static const struct fuse_operations kOps = {
    .getattr = hf_getattr,
    .readlink = hf_readlink,
    .mknod = hf_mknod,
    .mkdir = hf_mkdir,
    .unlink = hf_unlink,
    .rmdir = hf_rmdir,
    .symlink = hf_symlink,
    .rename = hf_rename,
    .link = hf_link,
    .chmod = hf_chmod,
    .chown = hf_chown,
    .truncate = hf_truncate,
    .open = hf_open,
    .read = hf_read,
    .write = hf_write,
    .statfs = hf_statfs,
    .release = hf_release,
    .fsync = hf_fsync,
    .setxattr = hf_setxattr,
    .getxattr = hf_getxattr,
    .listxattr = hf_listxattr,
    .removexattr = hf_removexattr,
    .readdir = hf_readdir,
    .init = hf_init,
    .access = hf_access,
    .create = hf_create,
    .utimens = hf_utimens,
};

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: vt-hangfs BACKING CONTROL MOUNTPOINT [FUSE options ...]\n");
        return 2;
    }
    if (realpath(argv[1], g_backing) == NULL) {
        perror(argv[1]);
        return 2;
    }
    snprintf(g_control, sizeof g_control, "%s", argv[2]);
    // fuse_main sees: program, mount point, then the options given.
    char **args = calloc((size_t)argc, sizeof(char *));
    if (args == NULL) return 2;
    int n = 0;
    args[n++] = argv[0];
    args[n++] = argv[3];
    for (int i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "--own-ino") == 0) {
            g_ownIno = 1;
        } else {
            args[n++] = argv[i];
        }
    }
    umask(0);
    int rc = fuse_main(n, args, &kOps, NULL);
    free(args);
    return rc;
}
