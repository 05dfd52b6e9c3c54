/*
 * Starts shell commands through startDetachedProcess and checks what the child saw. The shell
 * writes three things into files that are read back afterwards: its open descriptors, whether it
 * leads its own session, and its working directory. A program path that cannot be executed must
 * still give a child that exits with 127. The child is reaped with waitpid directly, so it stays a
 * child of the test process.
 */
#include "utility/process/detached_process.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/run_folder.h"

namespace {

// The restart command after a crash takes this road from a signal handler:
// whatever the process holds stays behind, and the child is its own session.
TEST(DetachedProcess, ChildKeepsOnlyTheStandardStreamsOnDevNull) {
    RunFolder run;
    const int held = ::open(run.file("held-by-parent").c_str(), O_CREAT | O_RDWR, 0600);
    // Above 2, so the descriptor is not a standard stream; its absence from the listing then means
    // it was closed in the child, not reused.
    ASSERT_GT(held, 2);
    const char* const argv[] = {"/bin/sh", "-c",
                                "ls -l /proc/$$/fd | cat > fds.txt; "
                                "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo own > session.txt; "
                                "pwd > done.txt",
                                nullptr};
    // The file is still open here, so an inherited descriptor would show up in fds.txt. The shell
    // writes into its working directory, the same place run.file points at.
    const pid_t child = startDetachedProcess(argv);
    ::close(held);
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string fds = readFileBytes(run.file("fds.txt"));
    EXPECT_EQ(fds.find("held-by-parent"), std::string::npos) << fds;
    // ls -l prints each descriptor as " N -> target", so all three standard streams must point at
    // /dev/null.
    for (const char* standard : {" 0 -> /dev/null", " 1 -> /dev/null", " 2 -> /dev/null"})
        EXPECT_NE(fds.find(standard), std::string::npos) << standard << " in\n" << fds;
    // Field 6 of /proc/<pid>/stat is the session id, and it equals the shell's pid only when the
    // shell leads a new session.
    EXPECT_EQ(readFileBytes(run.file("session.txt")), "own\n");
    EXPECT_EQ(readFileBytes(run.file("done.txt")), std::filesystem::current_path().string() + "\n")
        << "runs in our working directory";
}

TEST(DetachedProcess, AProgramThatCannotRunEndsWith127) {
    const char* const argv[] = {"/nonexistent/program", nullptr};
    const pid_t child = startDetachedProcess(argv);
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

}  // namespace
