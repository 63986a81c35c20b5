// The diagnostic log in a file: lines appended whole, the file rotated before a line would
// take it past its size, the given number of old files kept, the folder made; stderr then
// gets only the warnings, and what a library prints itself can be taken into the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(LogFileTest, RotatesKeepsAndQuietsStderr) {
    char dirTemplate[] = "/tmp/netphone-logtest.XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string path = dir + "/state/netphone/netphone.log";
    constexpr long kMax = 200;
    ASSERT_TRUE(diagLogToFile(path.c_str(), kMax, 3));

    testing::internal::CaptureStderr();
    // 40 lines of 20 bytes (with the newline): 800 bytes, four files' worth.
    for (int i = 0; i < 40; ++i) diagLogf("line %02d of the log.", i);
    diagWarn("a warning for the user");
    diagLogLibraryOutput([] {
        std::fputs("printed by a library\n", stderr);
        std::fflush(stderr);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "a warning for the user\n");

    // The folder and the file are the user's only.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir + "/state/netphone").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Three old files and the current one, none past the size, every line whole.
    std::string all;
    for (const std::string& p : {path + ".3", path + ".2", path + ".1", path}) {
        ASSERT_TRUE(exists(p)) << p;
        const std::string text = readAll(p);
        EXPECT_LE(long(text.size()), kMax) << p;
        all += text;
    }
    EXPECT_FALSE(exists(path + ".4"));
    const std::string current = readAll(path);
    EXPECT_NE(current.find("a warning for the user\n"), std::string::npos);
    EXPECT_NE(current.find("printed by a library\n"), std::string::npos);
    // The oldest lines went with the file that was dropped; the kept ones are whole.
    EXPECT_EQ(all.find("line 00 of the log."), std::string::npos);
    for (int i = 10; i < 40; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %02d of the log.\n", i);
        EXPECT_NE(all.find(line), std::string::npos) << line;
    }
    std::system(("rm -rf " + dir).c_str());
}

TEST(LogFileTest, AFileThatCannotBeOpenedLeavesStderr) {
    EXPECT_FALSE(diagLogToFile("/proc/netphone-cannot/netphone.log", 1000, 3));
    EXPECT_FALSE(diagLogToFile("", 1000, 3));
}
