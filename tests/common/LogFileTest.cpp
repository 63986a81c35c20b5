// The diagnostic log in a file: lines appended whole, the file rotated before a line would
// take it past its size, the given number of old files kept, the folder made; stderr then
// gets only the warnings, and what a library prints itself can be taken into the file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// What may be found where the log goes: a symbolic link to another file, a second name of
// another file, a FIFO, a folder, or a file of the user's left 0644. The link is never
// followed and the other file never written; whatever is not a file of its own is moved
// aside (said once, on stderr and in the new file), and the log is a 0600 file of its own.
struct PlantedCase {
    const char* name;
    std::function<void(const std::string& path, const std::string& other)> plant;
    bool movedAside;
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.name;
}

class LogFilePlanted : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(LogFilePlanted, TheLogIsAFileOfItsOwn) {
    const PlantedCase& c = GetParam();
    char dirTemplate[] = "/tmp/netphone-logplant.XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string path = dir + "/netphone.log", other = dir + "/other.txt";
    { std::ofstream(other) << "someone else's\n"; }
    c.plant(path, other);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(diagLogToFile(path.c_str(), 1 << 20, 3));
    diagLog("a line of the log");
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(readAll(other), "someone else's\n");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = readAll(path);
    EXPECT_NE(text.find("a line of the log\n"), std::string::npos);
    // One thing moved aside, named in the warning.
    std::vector<std::string> asides;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("netphone.log.corrupt-", 0) == 0)
                asides.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    if (c.movedAside) {
        ASSERT_EQ(asides.size(), 1u);
        EXPECT_NE(err.find("moved aside as " + asides[0]), std::string::npos) << err;
        EXPECT_NE(text.find("moved aside as " + asides[0]), std::string::npos) << text;
    } else {
        EXPECT_TRUE(asides.empty());
        EXPECT_EQ(err, "");
        EXPECT_EQ(text.rfind("earlier\n", 0), 0u) << "kept and appended";
    }
    diagLogToFile((dir + "/after.log").c_str(), 1 << 20, 3);  // lets go of this one
    std::system(("rm -rf " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogFilePlanted,
    ::testing::Values(PlantedCase{"SymbolicLink",
                                  [](const std::string& path, const std::string& other) {
                                      ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
                                  },
                                  true},
                      PlantedCase{"DanglingSymbolicLink",
                                  [](const std::string& path, const std::string& other) {
                                      ASSERT_EQ(::symlink((other + ".none").c_str(), path.c_str()),
                                                0);
                                  },
                                  true},
                      PlantedCase{"SecondNameOfAnotherFile",
                                  [](const std::string& path, const std::string& other) {
                                      ASSERT_EQ(::link(other.c_str(), path.c_str()), 0);
                                  },
                                  true},
                      PlantedCase{"Fifo",
                                  [](const std::string& path, const std::string&) {
                                      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                  },
                                  true},
                      PlantedCase{"Folder",
                                  [](const std::string& path, const std::string&) {
                                      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                                  },
                                  true},
                      PlantedCase{"FileOfTheUsersLeft0644",
                                  [](const std::string& path, const std::string&) {
                                      std::ofstream(path) << "earlier\n";
                                      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
                                  },
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A link planted where a rotation puts the old file, or where it makes the new one: the
// rename replaces the link, the new file is made in its place, the other file is untouched.
TEST(LogFileTest, RotationNeverWritesThroughALink) {
    char dirTemplate[] = "/tmp/netphone-logrot.XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string path = dir + "/netphone.log", other = dir + "/other.txt";
    { std::ofstream(other) << "someone else's\n"; }
    ASSERT_TRUE(diagLogToFile(path.c_str(), 100, 2));
    ASSERT_EQ(::symlink(other.c_str(), (path + ".1").c_str()), 0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i) diagLogf("line %02d of the log.", i);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readAll(other), "someone else's\n");
    struct stat st {};
    for (const std::string& p : {path, path + ".1", path + ".2"}) {
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
    }
    EXPECT_NE(readAll(path).find("line 19 of the log.\n"), std::string::npos);
    diagLogToFile((dir + "/after.log").c_str(), 1 << 20, 3);
    std::system(("rm -rf " + dir).c_str());
}
