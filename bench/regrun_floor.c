/* The floors of bench/regrun.sh: the system calls a registration and a
 * rename run cannot avoid, in plain C loops with nothing else around them.
 *
 *   regrun_floor make DIR FOLDERS PER
 *       Makes FOLDERS folders of PER small files each under DIR, every name
 *       unique in the tree (so they can all go into one folder), contents of
 *       40 to 300 bytes.
 *   regrun_floor register DIR
 *       The pre-count: every folder's listing is read (no links followed)
 *       and its plain files counted. Then the walk: per folder, open it, read
 *       its entries, sort the names. Per entry: hidden names and links are
 *       skipped, folders are entered. Per plain file: statx for the creation
 *       date and identity, open non-blocking, fstat, read the first 256
 *       bytes, close.
 *   regrun_floor rename DIR prefix|unprefix|swap
 *       The names of every folder are read first, untimed. Timed: per folder,
 *       open it once (no links followed). prefix/unprefix, per file: statx
 *       of the name (the item is the one listed), statx of the new name (it
 *       is free), renameat2 without replacing. swap, per pair of the two
 *       halves of a folder: statx of both names, one renameat2 exchange.
 *
 * Prints the time in ns and the number of files.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static unsigned long long g_files, g_sum;

static int cmp(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

/* The visible entries of an open folder, sorted; *count gets their number. */
static char **list_names(int fd, size_t *count, unsigned char **types) {
    int dup_fd = dup(fd);
    DIR *d = fdopendir(dup_fd);
    size_t n = 0, cap = 64;
    char **names = malloc(cap * sizeof *names);
    unsigned char *t = malloc(cap);
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        if (n == cap) {
            cap *= 2;
            names = realloc(names, cap * sizeof *names);
            t = realloc(t, cap);
        }
        names[n] = strdup(e->d_name);
        t[n] = e->d_type;
        ++n;
    }
    closedir(d);
    /* Types follow the names through the sort. */
    char **pairs = malloc(n * sizeof *pairs);
    for (size_t i = 0; i < n; ++i) {
        size_t len = strlen(names[i]);
        pairs[i] = malloc(len + 2);
        memcpy(pairs[i], names[i], len + 1);
        pairs[i][len + 1] = (char)t[i];
        free(names[i]);
    }
    free(names);
    qsort(pairs, n, sizeof *pairs, cmp);
    for (size_t i = 0; i < n; ++i) t[i] = (unsigned char)pairs[i][strlen(pairs[i]) + 1];
    *count = n;
    *types = t;
    return pairs;
}

static void walk(int parent, const char *name) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    size_t n;
    unsigned char *types;
    char **names = list_names(fd, &n, &types);
    for (size_t i = 0; i < n; ++i) {
        const char *entry = names[i];
        if (types[i] == DT_DIR) {
            walk(fd, entry);
        } else if (types[i] == DT_REG) {
            struct statx sx;
            if (statx(fd, entry, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MTIME,
                      &sx) == 0) {
                g_sum += (sx.stx_mask & STATX_BTIME) ? (unsigned long long)sx.stx_btime.tv_sec
                                                     : (unsigned long long)sx.stx_mtime.tv_sec;
                int f = openat(fd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                if (f >= 0) {
                    struct stat st;
                    if (fstat(f, &st) == 0 && S_ISREG(st.st_mode)) {
                        char buf[256];
                        ssize_t got = pread(f, buf, sizeof buf, 0);
                        if (got > 0) g_sum += (unsigned char)buf[0];
                        ++g_files;
                    }
                    close(f);
                }
            }
        }
        free(names[i]);
    }
    free(names);
    free(types);
    close(fd);
}

/* The pre-count: every folder's listing read, its plain files counted. */
static unsigned long long count_files(int parent, const char *name) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return 0;
    }
    unsigned long long n = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        if (e->d_type == DT_DIR)
            n += count_files(dirfd(d), e->d_name);
        else if (e->d_type == DT_REG)
            ++n;
    }
    closedir(d);
    return n;
}

static int make_tree(const char *dir, long folders, long per) {
    char content[300];
    for (int i = 0; i < (int)sizeof content; ++i) content[i] = (char)('a' + i % 26);
    char path[4096];
    long made = 0;
    for (long folder = 0; folder < folders; ++folder) {
        snprintf(path, sizeof path, "%s/Folder %04ld", dir, folder);
        if (mkdir(path, 0755) != 0 && errno != EEXIST) {
            perror(path);
            return 1;
        }
        int dfd = open(path, O_RDONLY | O_DIRECTORY);
        if (dfd < 0) {
            perror(path);
            return 1;
        }
        for (long k = 0; k < per; ++k, ++made) {
            char name[64];
            snprintf(name, sizeof name, "File %07ld %s.dat", made, (k & 1) ? "B" : "a");
            int f = openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (f < 0) {
                perror(name);
                close(dfd);
                return 1;
            }
            content[0] = (char)('A' + k % 26);
            size_t len = 40 + (size_t)(k % 260); /* shorter and longer than 256 bytes */
            if (write(f, content, len) < 0) {
                perror(name);
                close(f);
                close(dfd);
                return 1;
            }
            close(f);
        }
        close(dfd);
    }
    return 0;
}

struct folder {
    char *path;
    size_t n;
    char **names;
};

static struct folder *g_folders;
static size_t g_nfolders, g_capfolders;

static void collect(const char *path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    size_t n;
    unsigned char *types;
    char **names = list_names(fd, &n, &types);
    close(fd);
    struct folder f = {strdup(path), 0, malloc((n ? n : 1) * sizeof(char *))};
    for (size_t i = 0; i < n; ++i) {
        if (types[i] == DT_DIR) {
            char sub[4096];
            snprintf(sub, sizeof sub, "%s/%s", path, names[i]);
            collect(sub);
            free(names[i]);
        } else if (types[i] == DT_REG) {
            f.names[f.n++] = names[i];
        } else {
            free(names[i]);
        }
    }
    free(names);
    free(types);
    if (g_nfolders == g_capfolders) {
        g_capfolders = g_capfolders ? 2 * g_capfolders : 64;
        g_folders = realloc(g_folders, g_capfolders * sizeof *g_folders);
    }
    g_folders[g_nfolders++] = f;
}

static int rename_all(const char *mode) {
    const int prefix = strcmp(mode, "prefix") == 0, swap = strcmp(mode, "swap") == 0;
    for (size_t k = 0; k < g_nfolders; ++k) {
        struct folder *f = &g_folders[k];
        int fd = open(f->path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            perror(f->path);
            return 1;
        }
        struct statx a, b;
        if (swap) {
            size_t half = f->n / 2;
            for (size_t i = 0; i < half; ++i) {
                const char *x = f->names[i], *y = f->names[i + half];
                if (statx(fd, x, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &a) != 0 ||
                    statx(fd, y, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &b) != 0 ||
                    renameat2(fd, x, fd, y, RENAME_EXCHANGE) != 0) {
                    perror(x);
                    close(fd);
                    return 1;
                }
                ++g_files;
            }
        } else {
            for (size_t i = 0; i < f->n; ++i) {
                const char *from = f->names[i];
                char to[512];
                if (prefix)
                    snprintf(to, sizeof to, "x_%s", from);
                else
                    snprintf(to, sizeof to, "%s", strncmp(from, "x_", 2) == 0 ? from + 2 : from);
                if (statx(fd, from, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &a) != 0) {
                    perror(from);
                    close(fd);
                    return 1;
                }
                if (statx(fd, to, AT_SYMLINK_NOFOLLOW, STATX_INO, &b) == 0 || errno != ENOENT) {
                    perror(to);
                    close(fd);
                    return 1;
                }
                if (renameat2(fd, from, fd, to, RENAME_NOREPLACE) != 0) {
                    perror(to);
                    close(fd);
                    return 1;
                }
                ++g_files;
            }
        }
        close(fd);
    }
    return 0;
}

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc >= 5 && strcmp(argv[1], "make") == 0) return make_tree(argv[2], atol(argv[3]), atol(argv[4]));
    if (argc >= 3 && strcmp(argv[1], "register") == 0) {
        long long a = now_ns();
        unsigned long long counted = count_files(AT_FDCWD, argv[2]);
        walk(AT_FDCWD, argv[2]);
        if (counted != g_files)
            fprintf(stderr, "regrun_floor: counted %llu, walked %llu\n", counted, g_files);
        printf("%lld %llu\n", now_ns() - a, g_files);
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "rename") == 0) {
        collect(argv[2]);
        long long a = now_ns();
        int rc = rename_all(argv[3]);
        printf("%lld %llu\n", now_ns() - a, g_files);
        return rc;
    }
    fprintf(stderr, "usage: %s make DIR FOLDERS PER | register DIR | rename DIR prefix|unprefix|swap\n",
            argv[0]);
    return 2;
}
