// The POSIX calls behind badge-status's door, on real files: a small file
// read with what the system says of it (a plain file, a folder, a link, a
// pipe that must not hold the reader, too large, its mode and owner), a
// file removed, a file replaced whole readable by all whatever the umask,
// the program's own path and the random source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace {

struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/badge-door-files-XXXXXX";
        // mkdtemp fills in the X's in place, which needs a writable array. An empty path marks
        // failure and keeps the destructor from running its command.
        path = mkdtemp(name) ? name : "";
    }
    ~Folder() {
        std::string command = "rm -rf '" + path + "'";
        if (!path.empty()) {
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
    // Writes a file in the folder and returns its full path. The mode given to open is cut by the
    // umask, so fchmod sets it again: under a umask of 022, 0666 would become 0644 and 0620 would
    // become 0600, and the cases about writable files would test nothing.
    std::string file(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
        std::string at = path + "/" + name;
        int descriptor = open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        EXPECT_GE(descriptor, 0) << at;
        EXPECT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(fchmod(descriptor, mode), 0);
        close(descriptor);
        return at;
    }
};

struct Read {
    int done;
    std::string bytes;
    PlatformFileFacts facts;
    std::string reason;
};

// size and reason start with values the call should not leave behind. If a refused read did not
// set size to 0, substr(0, 99) would return the whole buffer of 64 NULs and the comparison with ""
// would fail.
Read readSmall(const std::string& path, size_t capacity = 64) {
    std::string buffer(capacity, '\0');
    size_t size = 99;
    PlatformFileFacts facts{};
    char reason[256] = "untouched";
    Read r{};
    r.done = platformReadSmallFile(path.c_str(), buffer.data(), capacity, &size, &facts, reason,
                                   sizeof reason);
    r.bytes = buffer.substr(0, size);
    r.facts = facts;
    r.reason = reason;
    return r;
}

TEST(PosixFiles, SmallFileReadWithWhatTheSystemSaysOfIt) {
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string grant = folder.file("grant", "hello\n");
    // The two sides of the default capacity: 64 bytes fill the buffer and are read, 65 are
    // refused.
    const std::string full = folder.file("full", std::string(64, 'x'));
    const std::string large = folder.file("large", std::string(65, 'x'));
    const std::string open = folder.file("open", "x", 0666);
    const std::string group = folder.file("group", "x", 0620);
    const std::string directory = folder.path + "/folder";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    const std::string link = folder.path + "/link";
    // The link leads to a file that reads well by its own path, so a refusal can only be due to
    // the link.
    ASSERT_EQ(symlink(grant.c_str(), link.c_str()), 0);
    const std::string pipe = folder.path + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    // The facts are filled in even when the read is refused: the file of 65 bytes gives done 0 but
    // its true size. For what is not a regular file the size is 0, and write permission for the
    // group counts as othersMayWrite.
    const struct {
        const char* name;
        std::string path;
        int done, found, regular;
        uint64_t size;
        int othersMayWrite;
        std::string bytes;
    } cases[] = {
        {"a small file", grant, 1, 1, 1, 6, 0, "hello\n"},
        {"as large as the buffer", full, 1, 1, 1, 64, 0, std::string(64, 'x')},
        {"a byte larger", large, 0, 1, 1, 65, 0, ""},
        {"writable by others", open, 1, 1, 1, 1, 1, "x"},
        {"writable by its group", group, 1, 1, 1, 1, 1, "x"},
        {"a folder", directory, 0, 1, 0, 0, 0, ""},
        {"a link to a file", link, 0, 1, 0, 0, 0, ""},
        {"a pipe nobody writes", pipe, 0, 1, 0, 0, 0, ""},
        {"nothing", folder.path + "/none", 0, 0, 0, 0, 0, ""},
        {"under no folder", folder.path + "/none/grant", 0, 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readSmall(c.path);
        EXPECT_EQ(r.done, c.done);
        EXPECT_EQ(r.facts.found, c.found);
        EXPECT_EQ(r.facts.regular, c.regular);
        EXPECT_EQ(r.facts.size, c.size);
        EXPECT_EQ(r.facts.othersMayWrite, c.othersMayWrite);
        EXPECT_EQ(r.bytes, c.bytes);
        // This test's files are its own account's, and so is the program.
        struct stat program {};
        ASSERT_EQ(stat("/proc/self/exe", &program), 0);
        // Checked only when the program belongs to the account running the test, since the files
        // made here belong to that account too.
        if (c.found && c.regular && program.st_uid == geteuid()) {
            EXPECT_EQ(r.facts.ownerTrusted, 1);
        }
    }
    // Giving a file to another account takes root, so other accounts skip this part.
    if (geteuid() == 0) {
        // Another account's file: neither root's nor the program owner's.
        ASSERT_EQ(chown(grant.c_str(), 65534, 65534), 0);
        Read r = readSmall(grant);
        EXPECT_EQ(r.facts.ownerTrusted, 0);
        EXPECT_EQ(r.done, 1) << "read: the caller decides";
    }
}

TEST(PosixFiles, RemovedAndReplacedReadableByAll) {
    Folder folder;
    const std::string grant = folder.file("grant", "x");
    char reason[256] = "";
    EXPECT_EQ(platformRemoveFile(grant.c_str(), reason, sizeof reason), 1);
    EXPECT_NE(access(grant.c_str(), F_OK), 0);
    EXPECT_EQ(platformRemoveFile(grant.c_str(), reason, sizeof reason), 1) << "none is fine";
    const std::string directory = folder.path + "/folder";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    EXPECT_EQ(platformRemoveFile(directory.c_str(), reason, sizeof reason), 0);
    // rfind with position 0 matches only at the start, so this checks the beginning of the message
    // and leaves the system's own wording after the colon open.
    EXPECT_EQ(std::string(reason).rfind("could not remove " + directory + ": ", 0), 0u) << reason;

    // The file was removed above, so the replacement creates it anew. Under this umask a plain
    // create could give 0600 at most; 0644 shows that the mode is set apart from it. The umask
    // belongs to the whole process and is put back at once.
    mode_t before = umask(077);
    EXPECT_EQ(platformReplaceFile(grant.c_str(), "abc", 3, reason, sizeof reason), 1) << reason;
    umask(before);
    struct stat written {};
    ASSERT_EQ(stat(grant.c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 0777, 0644u);
    EXPECT_EQ(readSmall(grant).bytes, "abc");
}

TEST(PosixFiles, ProgramPathAndRandomBytes) {
    char path[4096];
    ASSERT_EQ(platformProgramPath(path, sizeof path), 1);
    const std::string program = path;
    // Ties the test to the name of the executable: renaming the test program means changing this
    // line.
    EXPECT_EQ(program.substr(program.rfind('/') + 1), "platform_tests");
    EXPECT_EQ(platformProgramPath(path, 4), 0) << "does not fit";

    // Two draws of 32 bytes are not the same, and a large one is given whole.
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_EQ(platformRandomBytes(a, sizeof a), 1);
    ASSERT_EQ(platformRandomBytes(b, sizeof b), 1);
    EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
    std::string large(1 << 20, '\0');
    ASSERT_EQ(platformRandomBytes(large.data(), large.size()), 1);
    // A request of 1 MiB may be filled in several steps. Had the filling stopped early, the end
    // would still hold the zeros it began with, so the last 64 bytes are the ones examined.
    EXPECT_NE(large.find_first_not_of('\0', large.size() - 64), std::string::npos);
}

}  // namespace
