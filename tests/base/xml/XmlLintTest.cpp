// test-label: peer
// Every document the writer emits must be accepted by libxml2's xmllint.
#include "base/xml/XmlAttr.h"
#include "base/xml/XmlDocument.h"
#include "base/xml/XmlNode.h"
#include "base/xml/XmlOutputOptions.h"
#include "base/xml/XmlParseInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <spawn.h>
#include <sys/wait.h>

// POSIX has the program declare this variable itself. It hands the test's own environment on to
// xmllint.
extern char** environ;

namespace {

const char* const xmllint = "/usr/bin/xmllint";

// Writes the text to a file in the test program's private folder and returns xmllint's exit status
// for it (-1 when xmllint could not be run).
int lint(const std::string& text, const std::string& fileName) {
    // The variable must be set, because a path cannot be built from a null pointer.
    const std::filesystem::path path = std::filesystem::path(std::getenv("AMBREL_ROOT")) / fileName;
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before xmllint opens it. Binary mode keeps the line ends as the writer made them.
    std::ofstream(path, std::ios::binary) << text;
    const std::string file = path.string();
    // The argument list is declared with non-const pointers, hence the casts. It points into file,
    // which must therefore live until the spawn is done.
    char* const argv[] = {const_cast<char*>("xmllint"), const_cast<char*>("--noout"),
                          const_cast<char*>(file.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, xmllint, nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    // A child ended by a signal has no exit status and also counts as -1, so it cannot be mistaken
    // for the 0 of an accepted document.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The node takes over the new attribute. Pushing it straight into the list leaves the attribute's
// parent null, as createAttribute() made it.
void addAttribute(XmlNode* node, const char* name, const char* value) {
    node->attributes.push_back(XmlNode::createAttribute(name, value));
}

// The type is set once the node is linked, and the pointer returned is still owned by the parent.
XmlNode* addNode(XmlNode* parent, const char* name, const char* value, int type) {
    XmlNode* node = parent->appendChild(name, value);
    node->type = type;
    return node;
}

// A settings document with every kind of node and every character the writer must encode.
std::unique_ptr<XmlDocument> settingsDocument() {
    auto doc = std::make_unique<XmlDocument>();
    // XML allows the declaration only at the very start of a document, so this must stay the first
    // child added.
    XmlNode* declaration = addNode(doc.get(), "xml", nullptr, XmlNode::ProcessingInstruction);
    addAttribute(declaration, "version", "1.0");
    addAttribute(declaration, "encoding", "UTF-8");
    addNode(doc.get(), "#COMMENT", " written by the client ", XmlNode::Comment);
    XmlNode* root = doc->appendChild("ClientSettings", nullptr);
    addAttribute(root, "version", "2");
    // The value holds both kinds of quotes, so one of them needs encoding whichever quote
    // character the options choose.
    addAttribute(root, "note", "a<b & \"c\" 'd' >e");
    XmlNode* proxy = root->appendChild("Proxy", "host & \"port\" <8080> 'x'");
    addAttribute(proxy, "enabled", "true");
    root->appendChild("Empty", nullptr);
    XmlNode* servers = root->appendChild("Servers", "list & more");
    addAttribute(servers->appendChild("Server", nullptr), "name", "one");
    addAttribute(servers->appendChild("Server", "2"), "name", "two's");
    // Inside a CDATA section < and & stand as they are; encoding them would change the content.
    addNode(root, "#CDATA", "<script>if (a < b && c) {}</script>", XmlNode::Cdata);
    addNode(root, "#COMMENT", " inside ", XmlNode::Comment);
    root->appendChild("City", "Zürich");
    return doc;
}

TEST(XmlLint, AcceptsTheSettingsDocumentUnderEveryLayout) {
    ASSERT_TRUE(std::filesystem::exists(xmllint)) << "xmllint missing: install libxml2-utils";
    const std::unique_ptr<XmlDocument> doc = settingsDocument();
    int n = 0;
    // Two newline settings and two quote characters give four files, settings-0.xml to
    // settings-3.xml, so one layout does not overwrite another.
    for (const bool newline : {false, true}) {
        for (const char quote : {'"', '\''}) {
            SCOPED_TRACE(std::string("newline ") + (newline ? "on" : "off") + ", quote " + quote);
            XmlOutputOptions options;
            options.newline = newline;
            options.quoteChar = quote;
            const std::string text = doc->getXml(&options);
            EXPECT_EQ(lint(text, "settings-" + std::to_string(n++) + ".xml"), 0) << text;
        }
    }
}

TEST(XmlLint, AcceptsAReadDocumentWrittenBack) {
    const char* const text = "<?xml version='1.0'?>\r\n"
                             "<ClientConfiguration a='1' b=\"&lt;&amp;&gt;\">\r\n"
                             "  <Gateway host='gw.example' port='443'>main &amp; only</Gateway>\r\n"
                             "  <!-- note -->\r\n"
                             "  <Routes><Route net='10.0.0.0'/><Route net='10.1.0.0'></Route></Routes>\r\n"
                             "</ClientConfiguration>\r\n";
    XmlParseInfo info;
    // A node without a document has nowhere to keep what stands before the element, so the
    // declaration is read past and the text written back begins with ClientConfiguration.
    XmlNode root;
    ASSERT_NE(root.load(text, &info), nullptr);
    // One tree is written under both settings, which also shows that writing leaves it fit to be
    // written again.
    for (const bool newline : {false, true}) {
        XmlOutputOptions options;
        options.newline = newline;
        const std::string written = root.getXml(&options);
        EXPECT_EQ(lint(written, std::string("read-") + (newline ? "lines" : "line") + ".xml"), 0) << written;
    }
}

TEST(XmlLint, RejectsAnIllFormedDocument) {
    // The harness itself can fail: xmllint's verdict reaches the test.
    EXPECT_NE(lint("<a><b></a>", "broken.xml"), 0);
}

} // namespace
