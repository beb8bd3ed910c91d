/*
 * Checks how a path type joins, splits, copies and formats its text, and how it tests for
 * existence. The text operations need no file system and mostly run from tables, where each join
 * row goes through both the named method and its operator so that the two must agree. The
 * existence tests work in a temporary directory with a log capture, which separates an object that
 * is simply not there, reported silently, from a file system error, which is logged and also gives
 * false.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "libqxtb/Network/QXStdPath.h"
#include "libqxtb/QXFormatter.h"
#include "support/LogCapture.h"

namespace {

using testsupport::LogCapture;

using quarnix::QXStdPath;
namespace fs = std::filesystem;

struct JoinCase {
    const char* name;
    const char* path;
    const char* arg;
    const char* expected;
};

// A separator is inserted only when both sides have text and neither brings one at the joint. Two
// are not merged: "dir/" and "/x" give "dir//x". This differs from operator/= of
// std::filesystem::path, where "/x" would replace "dir" and an empty argument would turn "dir"
// into "dir/".
const JoinCase kAppendCases[] = {
    {"separator inserted", "dir", "x", "dir/x"},
    {"path ends with separator", "dir/", "x", "dir/x"},
    {"empty path", "", "x", "x"},
    {"argument starts with separator", "dir", "/x", "dir/x"},
    {"both have a separator", "dir/", "/x", "dir//x"},
    {"empty argument", "dir", "", "dir"},
    {"root", "/", "x", "/x"},
    {"nested with extension", "a/b", "cap_00001.pcapng", "a/b/cap_00001.pcapng"},
    {"empty both", "", "", ""},
};

// Concat joins the bare texts, so "dir" and "x" give "dirx"; a separator appears only if one side
// already has it.
const JoinCase kConcatCases[] = {
    {"extension", "cap", ".pcapng", "cap.pcapng"},
    {"empty path", "", "x", "x"},
    {"no separator after a directory", "dir/", "x", "dir/x"},
    {"no separator inserted", "dir", "x", "dirx"},
    {"empty argument", "a", "", "a"},
};

TEST(QXStdPath, AppendTable)
{
    for (const JoinCase& c : kAppendCases) {
        SCOPED_TRACE(c.name);
        QXStdPath p{std::string(c.path)};
        EXPECT_STREQ(p.Append(c.arg).c_str(), c.expected);
        // A fresh object, because Append has already changed p in place.
        QXStdPath q{std::string(c.path)};
        q /= c.arg;
        EXPECT_STREQ(q.c_str(), c.expected);
    }
}

TEST(QXStdPath, ConcatTable)
{
    for (const JoinCase& c : kConcatCases) {
        SCOPED_TRACE(c.name);
        QXStdPath p{std::string(c.path)};
        EXPECT_STREQ(p.Concat(c.arg).c_str(), c.expected);
        QXStdPath q{std::string(c.path)};
        q += c.arg;
        EXPECT_STREQ(q.c_str(), c.expected);
    }
}

TEST(QXStdPath, NullArgumentsAddNothing)
{
    // Both calls work on the same object, so the second check would also show anything the first
    // had added.
    QXStdPath p{std::string("dir")};
    EXPECT_STREQ(p.Append(nullptr).c_str(), "dir");
    EXPECT_STREQ(p.Concat(nullptr).c_str(), "dir");
}

TEST(QXStdPath, ChainedBuildOfANumberedFileName)
{
    QXStdPath p{std::string("out")};
    // Each call changes p itself and hands it on, so the text grows from "out" to "out/cap",
    // "out/cap_00001" and "out/cap_00001.pcapng".
    p.Append("cap").Concat("_00001").Concat(".pcapng");
    EXPECT_STREQ(p.c_str(), "out/cap_00001.pcapng");
}

struct PartsCase {
    const char* path;
    const char* parent;
    const char* stem;
    const char* extension;
};

// The extension starts at the last dot of the last component, so "f.tar.gz" splits into "f.tar"
// and ".gz". A leading dot as in ".hidden" starts no extension, the dot in the directory "b.c"
// does not count, and a trailing separator leaves stem and extension empty.
const PartsCase kPartsCases[] = {
    {"dir/cap_00001.pcapng", "dir", "cap_00001", ".pcapng"},
    {"cap", "", "cap", ""},
    {"/abs/f.tar.gz", "/abs", "f.tar", ".gz"},
    {".hidden", "", ".hidden", ""},
    {"dir/", "dir", "", ""},
    {"a/b.c/d", "a/b.c", "d", ""},
    {"", "", "", ""},
};

TEST(QXStdPath, ParentStemExtensionTable)
{
    for (const PartsCase& c : kPartsCases) {
        SCOPED_TRACE(c.path);
        const QXStdPath p{std::string(c.path)};
        EXPECT_STREQ(p.ParentPath().c_str(), c.parent);
        EXPECT_STREQ(p.Stem().c_str(), c.stem);
        EXPECT_STREQ(p.Extension().c_str(), c.extension);
        EXPECT_STREQ(p.c_str(), c.path); // unchanged
    }
}

TEST(QXStdPath, EmptinessAndCopies)
{
    QXStdPath empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_STREQ(empty.c_str(), "");
    QXStdPath a{std::string("a")};
    EXPECT_FALSE(a.IsEmpty());
    // The copy owns its text: appending to b must not reach a.
    QXStdPath b = a;
    b.Append("b");
    EXPECT_STREQ(a.c_str(), "a");
    EXPECT_STREQ(b.c_str(), "a/b");
    a = b;
    EXPECT_STREQ(a.c_str(), "a/b");
    EXPECT_EQ(QXStdPath::preferred_separator, '/');
    EXPECT_EQ(QXStdPath::portable_separator, '/');
}

TEST(QXStdPath, FormatsAsItsText)
{
    const QXStdPath p{std::string("dir/cap.pcapng")};
    EXPECT_EQ(quarnix::QXStdStringFormat("'{}'", p), "'dir/cap.pcapng'");
    // Width and alignment apply to the path as to a string: two characters in a field of six get
    // four spaces in front.
    EXPECT_EQ(quarnix::QXStdStringFormat("[{:>6}]", QXStdPath(std::string("ab"))), "[    ab]");
}

class QXStdPathExistsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests of this fixture share one directory name within a process, so each relies on
        // SetUp to empty and refill it.
        mDir = fs::temp_directory_path() / ("qxstdpath_" + std::to_string(::getpid()));
        fs::remove_all(mDir);
        fs::create_directories(mDir);
        std::ofstream(mDir / "file") << "x";
    }
    void TearDown() override { fs::remove_all(mDir); }

    fs::path mDir;
    LogCapture mLog{quarnix::logger::Global};
};

TEST_F(QXStdPathExistsTest, ExistingAndMissingObjectsWithoutMessages)
{
    struct Case {
        const char* name;
        std::string path;
        bool exists;
    };
    // A missing name and a file used as a directory are different errors to the system (ENOENT and
    // ENOTDIR), but both only mean that the object does not exist, so neither may be logged.
    const Case cases[] = {
        {"file", (mDir / "file").string(), true},
        {"directory", mDir.string(), true},
        {"missing", (mDir / "missing").string(), false},
        {"missing directory on the way", (mDir / "no/such/file").string(), false},
        {"a file used as directory", (mDir / "file/x").string(), false},
        {"empty path", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXStdPath(c.path).Exists(), c.exists);
    }
    EXPECT_TRUE(mLog.Entries().empty());
}

TEST_F(QXStdPathExistsTest, FileSystemErrorIsLoggedAndGivesFalse)
{
    // A single name of 300 characters exceeds the 255 that common Linux file systems allow, so the
    // lookup fails with ENAMETOOLONG instead of finding nothing.
    const std::string tooLong = (mDir / std::string(300, 'n')).string();
    // The caller gets the same false as for a missing object; only the log entry checked below
    // tells the two apart.
    EXPECT_FALSE(QXStdPath(tooLong).Exists());
    ASSERT_EQ(mLog.Entries().size(), 1u);
    EXPECT_EQ(mLog.Entries()[0].level, QXERROR);
    EXPECT_NE(mLog.Entries()[0].text.find("QXStdPath::Exists"), std::string::npos) << mLog.Entries()[0].text;
    EXPECT_TRUE(mLog.Entries()[0].text.ends_with(": exists failed, err=" + std::to_string(ENAMETOOLONG)))
        << mLog.Entries()[0].text;
}

} // namespace
