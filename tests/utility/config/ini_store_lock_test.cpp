// Several processes writing one settings file at once.

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "utility/config/config_access.h"
#include "utility/config/ini_document.h"

namespace {

namespace fs = std::filesystem;

// Four forked children each write 40 keys into their own section, w0 to w3, with value k*w.
// Afterwards every key must be present, the untouched [mon] lastId must remain, and no temporary
// file may be left.
TEST(IniStoreAcrossProcesses, ConcurrentWritersOfDifferentKeysLoseNone) {
    TempDir dir;
    const std::string path = dir.file("config.ini");
    writeFileBytes(path, "[db]\r\nxstr2=\r\n[mon]\r\nlastId=0\r\n");
    constexpr int kWriters = 4;
    constexpr int kKeysEach = 40;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            char go;
            // All writers start together once the parent closes the pipe.
            if (read(start[0], &go, 1) < 0) _exit(2);
            int failures = 0;
            for (int k = 0; k < kKeysEach; ++k)
                if (!writeString("w" + std::to_string(w), "k" + std::to_string(k), std::to_string(k * w), path))
                    ++failures;
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Each child closed its own copy of the write end, so closing the parent's copy gives every
    // blocked read end-of-file at once.
    close(start[0]);
    close(start[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Exit code 1 means at least one writeString returned false in that child.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const IniDocument written = IniDocument::parse(readFileBytes(path));
    int missing = 0;
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeysEach; ++k)
            if (written.find("w" + std::to_string(w), "k" + std::to_string(k)) != std::to_string(k * w)) ++missing;
    EXPECT_EQ(missing, 0) << "values lost by writers undoing each other";
    EXPECT_EQ(written.find("mon", "lastId"), "0") << "lines nobody wrote stay";
    // Any leftover name containing ".tmp" would mean a writer's temporary file was never renamed
    // or removed.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
