/*
 * Builds small node trees by hand, writes them with getXml and compares the exact text, then loads
 * written text back and compares the tree. The output options go in by pointer and carry both the
 * caller's choices and the current indent depth, so several tests also check that a write leaves
 * the depth where it found it. A node's type picks its delimiters, and its value is written after
 * its children.
 */
#include "base/xml/XmlAttr.h"
#include "base/xml/XmlDocument.h"
#include "base/xml/XmlNode.h"
#include "base/xml/XmlOutputOptions.h"
#include "base/xml/XmlParseInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

void addAttribute(XmlNode* node, const char* name, const char* value) {
    node->attributes.push_back(XmlNode::createAttribute(name, value));
}

// The type is set after the append because appendChild takes only a name and a value. It decides
// how the node is written.
XmlNode* addNode(XmlNode* parent, const char* name, const char* value, int type) {
    XmlNode* node = parent->appendChild(name, value);
    node->type = type;
    return node;
}

TEST(XmlWrite, DefaultsAreTheSettingsWriterOptions) {
    const XmlOutputOptions options;
    EXPECT_FALSE(options.newline);
    EXPECT_TRUE(options.encodeEntities);
    EXPECT_EQ(options.quoteChar, '"');
    EXPECT_EQ(options.entities, XmlEntities::getDefault());
    EXPECT_EQ(options.indentDepth, 0);
}

struct WriteCase {
    const char* label;
    // Left empty when a case runs with the default options.
    std::function<void(XmlOutputOptions&)> configure;
    std::function<void(XmlNode&)> build; // fills an element named "e"
    const char* expected;
};

TEST(XmlWrite, OneLineForms) {
    const WriteCase cases[] = {
        {"quoted attribute",
         {},
         [](XmlNode& e) { addAttribute(&e, "a", "say \"hi\""); },
         "<e a=\"say &quot;hi&quot;\" />"},
        {"bare element", {}, [](XmlNode&) {}, "<e/>"},
        {"all five entities", {}, [](XmlNode& e) { e.value = "&\"'<>"; }, "<e>&amp;&quot;&apos;&lt;&gt;</e>"},
        {"attributes then value",
         {},
         [](XmlNode& e) {
             // An attribute writes its own trailing space, hence the gap before the closing
             // bracket. An empty value still gets its quotes.
             addAttribute(&e, "x", "1");
             addAttribute(&e, "y", "");
             e.value = "v";
         },
         "<e x=\"1\" y=\"\" >v</e>"},
        {"nested",
         {},
         [](XmlNode& e) {
             addAttribute(e.appendChild("a", nullptr), "x", "1");
             e.appendChild("b", "t");
         },
         "<e><a x=\"1\" /><b>t</b></e>"},
        {"children before value",
         {},
         [](XmlNode& e) {
             // The value follows the children in the output. The newline test sets the value first
             // and gets the same order.
             e.appendChild("a", nullptr);
             e.value = "text";
         },
         "<e><a/>text</e>"},
        {"comment and cdata raw",
         {},
         [](XmlNode& e) {
             // The names given here do not appear in the output. The type supplies the delimiters,
             // and the text stays unescaped although encoding is on.
             addNode(&e, "#COMMENT", " a & b ", XmlNode::Comment);
             addNode(&e, "#CDATA", "<x>&", XmlNode::Cdata);
         },
         "<e><!-- a & b --><![CDATA[<x>&]]></e>"},
        {"encoding off", [](XmlOutputOptions& o) { o.encodeEntities = false; },
         [](XmlNode& e) {
             addAttribute(&e, "a", "<");
             e.value = "&";
         },
         "<e a=\"<\" >&</e>"},
        {"no table", [](XmlOutputOptions& o) { o.entities = nullptr; }, [](XmlNode& e) { e.value = "&"; },
         "<e>&</e>"},
        {"apostrophe quotes", [](XmlOutputOptions& o) { o.quoteChar = '\''; },
         [](XmlNode& e) { addAttribute(&e, "a", "it's"); }, "<e a='it&apos;s' />"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.label);
        XmlOutputOptions options;
        // Calling an empty std::function throws, so cases without a configure step skip it.
        if (c.configure)
            c.configure(options);
        XmlNode e;
        e.name = "e";
        c.build(e);
        EXPECT_EQ(e.getXml(&options), c.expected);
        // A depth left above 0 would indent the next write that uses the same options.
        EXPECT_EQ(options.indentDepth, 0);
    }
}

// A document adds no tag of its own, so one without children gives an empty string.
TEST(XmlWrite, DocumentWritesItsChildrenOnly) {
    XmlDocument doc;
    XmlNode* declaration = addNode(&doc, "xml", nullptr, XmlNode::ProcessingInstruction);
    addAttribute(declaration, "version", "1.0");
    doc.appendChild("s", nullptr);
    XmlOutputOptions options;
    EXPECT_EQ(doc.getXml(&options), "<?xml version=\"1.0\" ?><s/>");
    XmlDocument empty;
    EXPECT_EQ(empty.getXml(&options), "");
}

TEST(XmlWrite, NewlinesIndentByDepthWithoutALeadingBreak) {
    XmlDocument doc;
    addAttribute(addNode(&doc, "xml", nullptr, XmlNode::ProcessingInstruction), "version", "1.0");
    // Because r has children, its text gets a line of its own at depth 1, while c, with only a
    // value, stays on one line.
    XmlNode* root = doc.appendChild("r", "text");
    root->appendChild("a", nullptr)->appendChild("b", nullptr);
    root->appendChild("c", "t");
    XmlOutputOptions options;
    options.newline = true;
    EXPECT_EQ(doc.getXml(&options), "<?xml version=\"1.0\" ?>\r\n"
                                    "<r>\r\n"
                                    "\t<a>\r\n"
                                    "\t\t<b/>\r\n"
                                    "\t</a>\r\n"
                                    "\t<c>t</c>\r\n"
                                    "\ttext\r\n"
                                    "</r>");
    EXPECT_EQ(options.indentDepth, 0);

    // Starting at depth 2, the opening tag gets no indent, b gets three tabs and the closing tag
    // two. The depth must return to 2, not to 0.
    options.indentDepth = 2;
    EXPECT_EQ(root->children[0]->getXml(&options), "<a>\r\n\t\t\t<b/>\r\n\t\t</a>");
    EXPECT_EQ(options.indentDepth, 2);
}

TEST(XmlWrite, WithoutOptionsNothingIsWritten) {
    XmlNode node;
    node.name = "e";
    EXPECT_EQ(node.getXml(nullptr), "");
    const XmlAttr attribute("a", "1");
    EXPECT_EQ(attribute.getXml(nullptr), "");
    const XmlOutputOptions options;
    EXPECT_EQ(attribute.getXml(&options), "a=\"1\" ");
}

TEST(XmlWrite, WrittenTextReadsBackTheSameTree) {
    XmlNode root;
    root.name = "ClientSettings";
    addAttribute(&root, "version", "2");
    // The value holds all five characters that have entities, so escaping and unescaping must undo
    // each other.
    XmlNode* setting = root.appendChild("Setting", "a<b & \"c\" 'd' >e");
    addAttribute(setting, "name", "Proxy & \"Co\"");
    root.appendChild("Empty", nullptr);
    for (const bool newline : {false, true}) {
        SCOPED_TRACE(newline ? "with newlines" : "one line");
        XmlOutputOptions options;
        options.newline = newline;
        const std::string text = root.getXml(&options);
        XmlParseInfo info;
        // Line breaks and tabs between tags are layout, not content, so values are trimmed only in
        // the pass that writes them.
        info.trimValue = newline;
        XmlNode copy;
        ASSERT_NE(copy.load(text.c_str(), &info), nullptr);
        EXPECT_EQ(copy.name, "ClientSettings");
        EXPECT_STREQ(copy.getAttributeValue("version"), "2");
        // An assertion, because the checks below index both children.
        ASSERT_EQ(copy.children.size(), 2u);
        EXPECT_EQ(copy.children[0]->value, setting->value);
        EXPECT_STREQ(copy.children[0]->getAttributeValue("name"), "Proxy & \"Co\"");
        EXPECT_EQ(copy.children[1]->name, "Empty");
        EXPECT_FALSE(info.errorOccurred);
    }
}

} // namespace
