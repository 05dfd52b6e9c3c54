/*
 * Checks that takePackageFile keeps at most the first 10240 bytes of a package file and deletes
 * the file, and that a missing file gives no value.
 */
#include "service/maintenance/load_package.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace tolvane::maintenance;

namespace {

TEST(LoadPackage, TakesAtMost10240BytesAndDeletesTheFile) {
    TempDir dir;
    const std::string path = dir.file("package.bin");
    EXPECT_FALSE(takePackageFile(path).has_value());

    struct Case {
        std::size_t size;
        std::size_t taken;
    } cases[] = {{0, 0}, {37, 37}, {10240, 10240}, {10241 + 5000, 10240}};
    // An empty file still gives a value, and 15241 bytes are cut to 10240.
    for (const Case& c : cases) {
        // Filling with i*7 makes each byte depend on its position, so a wrong cut or offset shows.
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
        writeFileBytes(path, bytes);
        auto taken = takePackageFile(path);
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(*taken, bytes.substr(0, c.taken));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

}  // namespace
