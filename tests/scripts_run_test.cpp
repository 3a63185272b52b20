// The start and screenshot commands, run as a user runs them from another
// folder: the paths that reach the program, and what gets built. Stand-ins
// for cmake, dpkg-query and xvfb-run on PATH record their calls and put a
// small program in the build folder that writes down its arguments, so
// nothing is installed or compiled.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

const fs::path kSource = fs::path(VT_SOURCE_RESOURCES).parent_path();

class ScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path().toStdString();
        fs::create_directories(root + "/bin");
        fs::create_directories(root + "/caller");
        // The project seen from the caller's folder under the name a checkout has.
        fs::create_directory_symlink(kSource, root + "/caller/vandry-tools");
        // The package query always answers as installed, so any install check the script makes
        // passes without touching the system.
        tool("dpkg-query", "printf 'install ok installed'\n");
        // Each cmake call appends its arguments as one line to cmake.log; a --build call also
        // makes the folder given as its second argument and copies the recording program there
        // under both program names, so either script finds something to run.
        tool("cmake",
             "printf '%s\\n' \"$*\" >>\"$FAKE_ROOT/cmake.log\"\n"
             "if [ \"$1\" = --build ]; then mkdir -p \"$2\"\n"
             "  for p in vandry-tools vandry-screenshots; do cp \"$FAKE_ROOT/program\" \"$2/$p\"; done\n"
             "fi\n");
        // Drops -a, and -s with its value, then execs the rest, so the program runs directly with
        // no display server.
        tool("xvfb-run",
             "while [ $# -gt 0 ]; do case $1 in -a) shift ;; -s) shift 2 ;; *) break ;; esac; done\n"
             "exec \"$@\"\n");
        // Each argument is written followed by a NUL, so spaces, newlines and empty arguments
        // survive; the redirect covers the whole loop, so a run with no arguments still leaves
        // args empty rather than stale.
        write(root + "/program",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done >\"$FAKE_ROOT/args\"\n");
        fs::permissions(root + "/program", fs::perms::owner_all, fs::perm_options::add);
    }

    void tool(const std::string &name, const std::string &body) {
        const std::string path = root + "/bin/" + name;
        write(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    }
    static void write(const std::string &path, const std::string &bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Binary, so bytes such as \xff come back unchanged; a file that was never written reads as an
    // empty string.
    std::string read(const std::string &rel) const {
        std::ifstream in(root + "/" + rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Runs `script` (as typed in the caller's folder) with `args`; the exit status.
    int runFromCaller(const std::string &script, const std::vector<std::string> &args) {
        std::vector<std::string> env = {"PATH=" + root + "/bin:" + std::string(::getenv("PATH")),
                                        "FAKE_ROOT=" + root, "VT_BUILD_DIR=" + root + "/build",
                                        "HOME=" + root};
        std::vector<std::string> argv = {"/bin/bash", script};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv, cenv;
        for (auto &a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto &e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child starts in caller, so the script resolves relative paths as a user typing in
        // that folder would.
        posix_spawn_file_actions_addchdir_np(&actions, (root + "/caller").c_str());
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, "/bin/bash", &actions, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn or a death by signal both give -1, which every test's expected 0 rejects.
        if (rc != 0) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> programArgs() const {
        std::vector<std::string> out;
        const std::string all = read("args");
        // Splits on each NUL and drops any tail without one; for example "a\0\0" gives {"a", ""}.
        for (std::size_t at = 0, nul; (nul = all.find('\0', at)) != std::string::npos; at = nul + 1)
            out.push_back(all.substr(at, nul - at));
        return out;
    }

    QTemporaryDir tmp;
    std::string root;
};

// Relative arguments, even "..", "." and ones starting with "-", gain the caller's folder
// unnormalised; absolute and empty ones pass unchanged.
TEST_F(ScriptsTest, StartTakesRelativePathsFromTheCallersFolderByteForByte) {
    const std::vector<std::string> given = {"work",        "sub dir/a b.txt", "new\nline", "-reverse", "--",
                                            "bad\xff.txt", "../up",           ".",         "/abs/x",   ""};
    ASSERT_EQ(runFromCaller("./vandry-tools/scripts/run.sh", given), 0);
    const std::string caller = root + "/caller/";
    EXPECT_EQ(programArgs(),
              (std::vector<std::string>{caller + "work", caller + "sub dir/a b.txt", caller + "new\nline",
                                        caller + "-reverse", caller + "--", caller + "bad\xff.txt",
                                        caller + "../up", caller + ".", "/abs/x", ""}));

    // A second run overwrites args, so no arguments must leave it empty.
    ASSERT_EQ(runFromCaller("./vandry-tools/scripts/run.sh", {}), 0);
    EXPECT_TRUE(programArgs().empty());
}

TEST_F(ScriptsTest, StartBuildsOnlyTheProgramInTheSharedBuildFolder) {
    ASSERT_EQ(runFromCaller("./vandry-tools/scripts/run.sh", {"work"}), 0);
    std::istringstream log(read("cmake.log"));
    std::vector<std::string> calls;
    for (std::string line; std::getline(log, line);) calls.push_back(line);
    // One configure call and one build call, nothing more.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("-B " + root + "/build"), std::string::npos) << calls[0];
    // A starts-with check; the trailing space rules out a longer folder name beginning with build.
    EXPECT_EQ(calls[1].rfind("--build " + root + "/build ", 0), 0u) << calls[1];
    const std::string only = " --target vandry-tools";
    EXPECT_TRUE(calls[1].size() > only.size() && calls[1].ends_with(only)) << calls[1];
}

// The screenshot folder arrives as an absolute path under caller, and the build names the
// screenshot target.
TEST_F(ScriptsTest, ScreenshotsGoToAFolderNamedFromTheCallersFolder) {
    ASSERT_EQ(runFromCaller("./vandry-tools/scripts/screenshots.sh", {"shots"}), 0);
    EXPECT_EQ(programArgs(), (std::vector<std::string>{root + "/caller/shots"}));
    EXPECT_NE(read("cmake.log").find("--target vandry-screenshots"), std::string::npos);
}

} // namespace
