/* The floor of the walk benchmark: the system calls a walk cannot avoid,
 * in a plain C loop with nothing else around them.
 *
 *   walk_floor make DIR FILES [PER]  create a tree of FILES files under DIR,
 *                               PER to a folder (1000 by default)
 *   walk_floor walk DIR [REPS]  walk DIR REPS times; print one line per walk:
 *                               its time in ns, the files and bytes read
 *
 * Per folder: open it (no links followed), read its entries. Per entry:
 * hidden names and links are skipped, folders are entered. Per plain file:
 * statx for the creation date, open non-blocking, fstat to check the type,
 * read the first 256 bytes, close.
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

static unsigned long long g_files, g_bytes, g_sum;

static void walk(int parent, const char *name) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue; /* ".", ".." and invisible items */
        if (e->d_type == DT_DIR) {
            walk(fd, e->d_name);
            continue;
        }
        if (e->d_type != DT_REG) continue;
        struct statx sx;
        if (statx(fd, e->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &sx) != 0)
            continue;
        g_sum += (sx.stx_mask & STATX_BTIME) ? (unsigned long long)sx.stx_btime.tv_sec
                                             : (unsigned long long)sx.stx_mtime.tv_sec;
        int f = openat(fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (f < 0) continue;
        struct stat st;
        if (fstat(f, &st) == 0 && S_ISREG(st.st_mode)) {
            char buf[256];
            ssize_t n = pread(f, buf, sizeof buf, 0);
            if (n > 0) {
                g_bytes += (unsigned long long)n;
                g_sum += (unsigned char)buf[0];
            }
            ++g_files;
        }
        close(f);
    }
    closedir(d);
}

static int make_tree(const char *dir, long files, long per) {
    char content[300];
    for (int i = 0; i < (int)sizeof content; ++i) content[i] = (char)('a' + i % 26);
    char path[4096];
    long made = 0;
    for (long folder = 0; made < files; ++folder) {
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
        /* One invisible file and one alias per folder, which a walk skips. */
        int h = openat(dfd, ".hidden", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (h >= 0) close(h);
        (void)symlinkat("..", dfd, "alias");
        for (long k = 0; k < per && made < files; ++k, ++made) {
            char name[64];
            snprintf(name, sizeof name, "File %05ld %s.dat", k, (k & 1) ? "B" : "a");
            int f = openat(dfd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (f < 0) {
                perror(name);
                close(dfd);
                return 1;
            }
            content[0] = (char)('A' + k % 26);
            size_t len = 40 + (size_t)(k % 260); /* shorter and longer than 256 bytes */
            if (len > sizeof content) len = sizeof content;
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

int main(int argc, char **argv) {
    if (argc >= 4 && strcmp(argv[1], "make") == 0)
        return make_tree(argv[2], atol(argv[3]), argc >= 5 && atol(argv[4]) > 0 ? atol(argv[4]) : 1000);
    if (argc >= 3 && strcmp(argv[1], "walk") == 0) {
        int reps = argc >= 4 ? atoi(argv[3]) : 1;
        for (int r = 0; r < reps; ++r) {
            g_files = g_bytes = 0;
            struct timespec a, b;
            clock_gettime(CLOCK_MONOTONIC, &a);
            walk(AT_FDCWD, argv[2]);
            clock_gettime(CLOCK_MONOTONIC, &b);
            long long ns = (b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
            printf("%lld %llu %llu\n", ns, g_files, g_bytes);
        }
        return 0;
    }
    fprintf(stderr, "usage: %s make DIR FILES [PER_FOLDER] | walk DIR [REPS]\n", argv[0]);
    return 2;
}
