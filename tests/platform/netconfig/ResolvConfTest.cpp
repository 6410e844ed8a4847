// test-label: unit
#include "platform/netconfig/ResolvConf.h"

#include "fixtures/process/ScopedAmbrelRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Gives each test a directory of its own. The file at path does not exist until write or an edit
// makes it, which the tests of a missing file depend on.
class ResolvConfTest : public testing::Test {
protected:
    // Replaces the whole content, so the rows of a table do not affect each other. The stream is
    // closed on return, so the text is in the file before anything reads it.
    void write(const std::string& text) {
        std::ofstream out(path, std::ios::trunc);
        out << text;
    }
    std::string read() {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ScopedAmbrelRoot root;
    // Has to stay below root, because members are initialized in the order of their declaration
    // and this one uses root.
    std::string path = root.path() + "/resolv.conf";
};

TEST_F(ResolvConfTest, ServersAndSearchListAreRead) {
    // A nameserver line may be indented, and one without an address is skipped. For the search
    // list the last search or domain line counts: x.example wins when search comes second,
    // corp.example when domain does.
    const struct {
        const char* text;
        Names servers;
        Names search;
    } table[] = {
        {"nameserver 192.0.2.1\nnameserver 2001:db8::1\n# nameserver 192.0.2.9\n; nameserver 192.0.2.8\n"
         "search a.example b.example\noptions ndots:2\n",
         {"192.0.2.1", "2001:db8::1"},
         {"a.example", "b.example"}},
        {"  nameserver\t192.0.2.3  \r\nnameserver\n", {"192.0.2.3"}, {}},
        {"domain corp.example\nsearch x.example\n", {}, {"x.example"}},
        {"search x.example\ndomain corp.example", {}, {"corp.example"}},
        // The C library reads keywords only at the start of a line.
        {"  search x.example\n", {}, {}},
        {"search a.example\n\tsearch b.example\n domain c.example\n", {}, {"a.example"}},
        {"", {}, {}},
    };
    for (const auto& row : table) {
        write(row.text);
        const platform::ResolvConf conf(path);
        EXPECT_EQ(conf.nameservers(), row.servers) << row.text;
        EXPECT_EQ(conf.searchList(), row.search) << row.text;
    }
}

TEST_F(ResolvConfTest, MissingFileIsReportedToTheReaderThatAsks) {
    const platform::ResolvConf conf(path);
    std::vector<std::string> servers = {"stale"};
    errno = 0;
    EXPECT_FALSE(conf.readNameservers(servers));
    EXPECT_EQ(errno, ENOENT);
    // These two readers give an empty list for a missing file, so only readNameservers can tell it
    // from a file without entries.
    EXPECT_TRUE(conf.nameservers().empty());
    EXPECT_TRUE(conf.searchList().empty());
}

TEST_F(ResolvConfTest, SearchListEditsTouchOnlyTheirLines) {
    enum Edit { Put, Remove };
    // Put moves the suffix to the front of the last search line, ignoring case when it drops an
    // older copy: "a C b" becomes "c a b". A domain line becomes a search line that keeps its
    // name, and without either a new line is added at the end. Remove works on all such lines and
    // drops one that is left without names. Indented lines stay as they are.
    const struct {
        const char* before;
        Edit edit;
        const char* suffix;
        const char* after;
    } table[] = {
        {"nameserver 192.0.2.1\n", Put, "corp.example", "nameserver 192.0.2.1\nsearch corp.example\n"},
        {"nameserver 192.0.2.1", Put, "c", "nameserver 192.0.2.1\nsearch c\n"},
        {"# kept\nsearch a b\noptions edns0\n", Put, "c", "# kept\nsearch c a b\noptions edns0\n"},
        {"search a C b\n", Put, "c", "search c a b\n"},
        {"domain a\n", Put, "c", "search c a\n"},
        {"search x\nnameserver 192.0.2.1\nsearch y\n", Put, "c",
         "search x\nnameserver 192.0.2.1\nsearch c y\n"},
        {"search c a\n", Remove, "c", "search a\n"},
        {"nameserver 192.0.2.1\nsearch C\noptions x\n", Remove, "c", "nameserver 192.0.2.1\noptions x\n"},
        {"domain c\nnameserver 192.0.2.1\n", Remove, "c", "nameserver 192.0.2.1\n"},
        {"search c x\nsearch y c\n", Remove, "c", "search x\nsearch y\n"},
        {"# generated\nsearch a\n", Remove, "c", "# generated\nsearch a\n"},
        {"  search a\n", Put, "c", "  search a\nsearch c\n"},
        {"search a\n\tsearch b\n", Put, "c", "search c a\n\tsearch b\n"},
        {" search c\n", Remove, "c", " search c\n"},
    };
    for (const auto& row : table) {
        write(row.before);
        platform::ResolvConf conf(path);
        // Both edits also return true when there was nothing to change, as when c is removed from
        // "search a".
        EXPECT_TRUE(row.edit == Put ? conf.putSearchFirst(row.suffix) : conf.removeSearch(row.suffix))
            << row.before;
        EXPECT_EQ(read(), row.after) << row.before;
    }
    // Counted after all rows, so a temporary file left behind by any one of the edits would show.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()),
              1); // no temp left
}

TEST_F(ResolvConfTest, EditKeepsModeAndTheLinkToTheRealFile) {
    const std::string real = root.path() + "/stub-resolv.conf";
    {
        std::ofstream out(real);
        out << "nameserver 127.0.0.53\n";
    }
    // Differs from the 0644 that a newly made file gets, so a mode that was not carried over would
    // show.
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, path);
    platform::ResolvConf conf(path);
    ASSERT_TRUE(conf.putSearchFirst("corp.example"));
    // Renaming a new file onto path itself would have put a plain file in place of the link and
    // left the real file unedited.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(read(), "nameserver 127.0.0.53\nsearch corp.example\n");
    struct stat info {};
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    // The mask removes the bits for the file type and leaves only the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ResolvConfTest, MissingFileIsMadeForASuffixAndNeedsNoRemoval) {
    platform::ResolvConf conf(path);
    // With no file there is no suffix to remove, so this succeeds, and it must not create an empty
    // file on the way.
    EXPECT_TRUE(conf.removeSearch("corp.example"));
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(conf.putSearchFirst("corp.example"));
    EXPECT_EQ(read(), "search corp.example\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(ResolvConfTest, SuffixThatWouldAddLinesIsRefused) {
    write("nameserver 192.0.2.1\n");
    platform::ResolvConf conf(path);
    // None of these can stand as one name on a search line: the empty text, two names split by a
    // space or tab, a line break that would bring in a nameserver line, and the two characters
    // that start a comment.
    for (const char* suffix : {"", "a b", "corp\nnameserver 198.51.100.6", "#x", ";x", "tab\there"}) {
        // Cleared in each round, so the EINVAL must come from this call and not from the suffix
        // before.
        errno = 0;
        EXPECT_FALSE(conf.putSearchFirst(suffix)) << suffix;
        EXPECT_EQ(errno, EINVAL) << suffix;
        EXPECT_FALSE(conf.removeSearch(suffix)) << suffix;
    }
    // The refused edits left the file exactly as it was written.
    EXPECT_EQ(read(), "nameserver 192.0.2.1\n");
}

} // namespace
