/*
 * Feeds texts to XmlNode::load() and checks the tree, the returned position and the error record.
 * Most tests go through a helper that loads from a heap block of the exact size and turns pointers
 * into offsets before the block is freed; small functions flatten attributes and children into
 * strings for comparison. A failed load returns null, but only some failures also fill the record,
 * so the two are checked apart.
 */
#include "base/xml/XmlAttr.h"
#include "base/xml/XmlDocument.h"
#include "base/xml/XmlNode.h"
#include "base/xml/XmlParseInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr long kNull = -1; // load returned null
constexpr long kEnd = -2;  // load returned the end of the text

// Offsets are kept because the text copy is gone once loadExact() returns, and pointers into it
// could no longer be used.
struct LoadResult {
    long returned;     // offset into the text, or kNull
    long errorAt = -1; // offset of the recorded error position
};

// Loads a copy of the text held in a heap block of exactly its size, so ASan reports any read
// past the terminating NUL.
LoadResult loadExact(XmlNode& node, const char* text, XmlParseInfo& info) {
    // The NUL is counted in, so the offset of the end of the text is size - 1. For "<a/>" the size
    // is 5 and a returned offset of 4 becomes kEnd.
    const size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), text, size);
    const char* returned = node.load(copy.get(), &info);
    LoadResult result{returned == nullptr ? kNull : returned - copy.get()};
    if (result.returned == static_cast<long>(size - 1))
        result.returned = kEnd;
    // After this function the record's errorPosition points into freed memory, so tests using the
    // helper compare errorAt instead.
    if (info.errorOccurred)
        result.errorAt = info.errorPosition - copy.get();
    return result;
}

// Joins the attributes in list order, for example "x=1|y=2", so one comparison covers number,
// order, names and values.
std::string attributesOf(const XmlNode& node) {
    std::string text;
    for (const XmlAttr* attribute : node.attributes)
        text += (text.empty() ? "" : "|") + attribute->name + "=" + attribute->value;
    return text;
}

std::string childrenOf(const XmlNode& node) {
    std::string text;
    for (const XmlNode* child : node.children)
        text += (text.empty() ? "" : ",") + child->name;
    return text;
}

struct LoadCase {
    const char* input;
    long returned;
    const char* name;
    const char* value;
    const char* attributes; // name=value, joined by '|'
    const char* children;   // names, joined by ','
};

TEST(XmlLoad, AcceptedTextsGiveTheirTree) {
    // Only the first text of an element becomes its value: "<a>text1<b/>text2</a>" gives "text1",
    // while "<a><b/>text2</a>" gives "text2". In "<a/>rest" the load stops at offset 4, just past
    // the element. "  </x>" returns 2, the place of the closing tag, with an empty node and no
    // error.
    const LoadCase cases[] = {
        {"<?xml version='1.0'?>\r\n<ClientConfiguration a='1'>x</ClientConfiguration>", kEnd,
         "ClientConfiguration", "x", "a=1", ""},
        {"<a>text1<b/>text2</a>", kEnd, "a", "text1", "", "b"},
        {"<a><b/>text2</a>", kEnd, "a", "text2", "", "b"},
        {"<a>&lt;x&gt; &amp;amp;</a>", kEnd, "a", "<x> &amp;", "", ""},
        {"<a>&lt x</a>", kEnd, "a", "&lt x", "", ""},
        {"<a>1 &lt; 2 &#60; 3</a>", kEnd, "a", "1 < 2 &#60; 3", "", ""},
        {"<a b ></a>", kEnd, "a", "", "b=", ""},
        {"<a x=\"1\" y='2' z=3>v</a>", kEnd, "a", "v", "x=1|y=2|z=3", ""},
        {"<a b=\"x y\" c = '2'/>", kEnd, "a", "", "b=x y|c=2", ""},
        {"<a b='&quot;q&quot; &lt;'/>", kEnd, "a", "", "b=\"q\" <", ""},
        {"<a\tb='1'\r\n/>", kEnd, "a", "", "b=1", ""},
        {"<x:a xmlns:x='u'/>", kEnd, "x:a", "", "xmlns:x=u", ""},
        {"<a/>rest", 4, "a", "", "", ""},
        {"  </x>", 2, "", "", "", ""},
        {"<a><!-- c --><b/></a>", kEnd, "a", "", "", "#COMMENT,b"},
        {"<a><!-- c -->text<b/></a>", kEnd, "a", "text", "", "#COMMENT,b"},
        {"<a><![CDATA[<x>]]><b/></a>", kEnd, "a", "", "", "#CDATA,b"},
        {"<a><![cdata[x]]></a>", kEnd, "a", "", "", "#CDATA"},
        // Items before the element belong to no holder and are passed over, stray text with them.
        {"<!-- c --><![CDATA[x]]><a/>", kEnd, "a", "", "", ""},
        {"<?xml?>junk<a/>", kEnd, "a", "", "", ""},
        {"<a><?pi x?></a>", kEnd, "a", "", "", ""},
        // A closing tag may carry blanks before its '>'; the '>' is not left behind as text.
        {"<a></a >", kEnd, "a", "", "", ""},
        {"<r><a></a\t></r>", kEnd, "r", "", "", "a"},
        // Every blank that ends a closing tag's name ends the opening tag's name too.
        {"<a\f><b\v/></a\f>", kEnd, "a", "", "", "b"},
        {"<a\vb='1'></a>", kEnd, "a", "", "b=1", ""},
        // Still open at the end of the text: the load ends there.
        {"<a>text", kEnd, "a", "text", "", ""},
        {"<a><b>", kEnd, "a", "", "", "b"},
        {"<a>x<b/>y", kEnd, "a", "x", "", "b"},
        {"<a b='1'>", kEnd, "a", "", "b=1", ""},
        {"<a><b><!-- x -->", kEnd, "a", "", "", "b"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.input);
        XmlParseInfo info;
        // The tree is compared after the text block is freed, so nodes must hold their own copies
        // of names and values.
        XmlNode node;
        EXPECT_EQ(loadExact(node, c.input, info).returned, c.returned);
        EXPECT_EQ(node.name, c.name);
        EXPECT_EQ(node.value, c.value);
        EXPECT_EQ(attributesOf(node), c.attributes);
        EXPECT_EQ(childrenOf(node), c.children);
        EXPECT_FALSE(info.errorOccurred);
    }
}

TEST(XmlLoad, MalformedTextsFailWithTheirError) {
    struct ErrorCase {
        const char* input;
        int code;
        const char* text;
        long at;
    };
    // The positions point at what was found wrong: in "<a><b></a>" offset 8 is the name in the
    // closing tag. "<A></a>" fails because tag names are compared with case, unlike getChild().
    // "<a b>" fails, while "<a b >" with a blank is accepted as an empty attribute. The blank at
    // the end of the code 4 message belongs to the text.
    const ErrorCase cases[] = {
        {"<a><b></a>", 3, "'<b> ... </a>' is not wel-formed.", 8},
        {"<A></a>", 3, "'<A> ... </a>' is not wel-formed.", 5},
        {"<a/ >", 1, "Element must be closed.", 3},
        {"<a/", 1, "Element must be closed.", 3},
        {"<a b></a>", 4, "<a> attribute has error ", 3},
        {"<a b>", 4, "<a> attribute has error ", 3},
        {"<a></a", 2, "it must be closed with </a>", 5},
        {"<a></", 2, "it must be closed with </a>", 5},
        {"<a><b></b", 2, "it must be closed with </b>", 8},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.input);
        XmlParseInfo info;
        XmlNode node;
        const LoadResult result = loadExact(node, c.input, info);
        EXPECT_EQ(result.returned, kNull);
        ASSERT_TRUE(info.errorOccurred);
        EXPECT_EQ(info.errorCode, c.code);
        EXPECT_EQ(info.errorText, c.text);
        EXPECT_EQ(result.errorAt, c.at);
    }
}

// Texts that end inside a construct: the load fails without an error record and, through
// loadExact, ASan proves nothing past the NUL is read.
TEST(XmlLoad, TextsEndingInsideAConstructFailQuietly) {
    const char* const cases[] = {
        "",
        "   ",
        "no tag",
        "<",
        "<abc",
        "<a ",
        "<a b='x",
        "<a b=\"x'>",
        "<a b=x",
        "<a b=",
        "<a b = ",
        "<!--",
        "<!-- abc",
        "<!-- x --",
        "<!-- x -",
        "<![CDATA[",
        "<![CDATA[abc]]",
        "<![CDATA[abc]",
        "<?",
        "<?xml version='1.0'",
        "<?xml ?",
        "<a><!-- x",
        "<a><![CDATA[x]",
        "<a><?pi",
        "<!-- c -->",
        "<?xml?>  ",
    };
    // A caller cannot go by errorOccurred alone: these loads return null and leave the record
    // untouched.
    for (const char* input : cases) {
        SCOPED_TRACE(input);
        XmlParseInfo info;
        XmlNode node;
        EXPECT_EQ(loadExact(node, input, info).returned, kNull);
        EXPECT_FALSE(info.errorOccurred);
    }
}

TEST(XmlLoad, CommentAndCdataKeepTheirRawText) {
    XmlParseInfo info;
    // Trimming is on and entity decoding is on by default, yet both kinds of node must keep their
    // blanks and their references as written.
    info.trimValue = true;
    XmlNode node;
    ASSERT_EQ(loadExact(node, "<a><!-- c &amp; --><![CDATA[ <b>&lt; ]]></a>", info).returned, kEnd);
    ASSERT_EQ(node.children.size(), 2u);
    EXPECT_EQ(node.children[0]->type, XmlNode::Comment);
    EXPECT_EQ(node.children[0]->value, " c &amp; ");
    EXPECT_EQ(node.children[1]->type, XmlNode::Cdata);
    EXPECT_EQ(node.children[1]->value, " <b>&lt; ");
    for (const XmlNode* child : node.children) {
        EXPECT_EQ(child->parent, &node);
        // The loaded node belongs to no document, and its children take that over.
        EXPECT_EQ(child->document, nullptr);
    }
}

TEST(XmlLoad, SubtreeLinksParentsAndKeepsDocumentOrder) {
    XmlParseInfo info;
    XmlNode root;
    // The two elements named s are told apart by their attribute, which shows that siblings with
    // equal names stay separate and in order.
    ASSERT_EQ(loadExact(root, "<r><s n='1'><t>deep</t></s><s n='2'/><u>z</u></r>", info).returned, kEnd);
    ASSERT_EQ(childrenOf(root), "s,s,u");
    const XmlNode* first = root.children[0];
    EXPECT_EQ(first->parent, &root);
    EXPECT_EQ(attributesOf(*first), "n=1");
    EXPECT_EQ(first->attributes[0]->parent, first);
    ASSERT_EQ(childrenOf(*first), "t");
    EXPECT_EQ(first->children[0]->value, "deep");
    EXPECT_EQ(first->children[0]->parent, first);
    EXPECT_EQ(attributesOf(*root.children[1]), "n=2");
    EXPECT_EQ(root.children[2]->value, "z");
}

TEST(XmlLoad, RepeatedLoadsWalkSiblingElements) {
    const char* const text = "<file name='a' checksum='1'/>\r\n<file name='b' checksum='2'></file>\r\n";
    XmlParseInfo info;
    XmlNode node;
    std::string seen;
    // Each load starts where the one before stopped and replaces the attributes in the same node.
    // The last one finds only the line end, returns null and so ends the loop without an error.
    for (const char* p = node.load(text, &info); p != nullptr; p = node.load(p, &info))
        seen += attributesOf(node) + ";";
    EXPECT_EQ(seen, "name=a|checksum=1;name=b|checksum=2;");
    EXPECT_FALSE(info.errorOccurred);
}

TEST(XmlLoad, ReloadReplacesTreeButKeepsANonBlankValue) {
    XmlParseInfo info;
    XmlNode node;
    ASSERT_EQ(loadExact(node, "<a x='1'><b/>old</a>", info).returned, kEnd);
    ASSERT_EQ(loadExact(node, "<c y='2'><d/>new</c>", info).returned, kEnd);
    EXPECT_EQ(node.name, "c");
    EXPECT_EQ(attributesOf(node), "y=2");
    EXPECT_EQ(childrenOf(node), "d");
    // A value that is not blank survives a reload, so code that reuses a node for another element
    // has to clear it first. The name, attributes and children are replaced.
    EXPECT_EQ(node.value, "old");
    // Blanks alone count as no value, so the next load may fill it.
    node.value = " \t";
    ASSERT_EQ(loadExact(node, "<c>new</c>", info).returned, kEnd);
    EXPECT_EQ(node.value, "new");
}

TEST(XmlLoad, ValueOptions) {
    struct OptionCase {
        const char* label;
        bool trim;
        bool decode;
        bool withEntities;
        char escape;
        const char* input;
        const char* attributes;
        const char* value;
    };
    // In the text itself the escape case reads x\\y and p\&amp;q: a backslash is removed, the
    // character after it stays, and the reference is still decoded. In the last case the quote
    // ends the value although a backslash stands before it, and the dangling backslash is dropped.
    const OptionCase cases[] = {
        {"defaults", false, true, true, 0, "<a b=' x '> v </a>", "b= x ", " v "},
        {"trim", true, true, true, 0, "<a b=' x '> v </a>", "b=x", "v"},
        {"trim to nothing", true, true, true, 0, "<a b='  '> \r\n </a>", "b=", ""},
        {"no decoding", false, false, true, 0, "<a b='&lt;'>&amp;</a>", "b=&lt;", "&amp;"},
        {"no table", false, true, false, 0, "<a b='&lt;'>&amp;</a>", "b=&lt;", "&amp;"},
        {"escape", false, true, true, '\\', "<a b='x\\\\y'>p\\&amp;q</a>", "b=x\\y", "p&q"},
        {"escape last", false, true, true, '\\', "<a b='x\\'>p\\</a>", "b=x", "p"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.label);
        XmlParseInfo info;
        info.trimValue = c.trim;
        info.decodeEntities = c.decode;
        // Without a table nothing is decoded, even though decodeEntities is on.
        if (!c.withEntities)
            info.entities = nullptr;
        info.escapeChar = c.escape;
        XmlNode node;
        ASSERT_EQ(loadExact(node, c.input, info).returned, kEnd);
        EXPECT_EQ(attributesOf(node), c.attributes);
        EXPECT_EQ(node.value, c.value);
    }
}

TEST(XmlLoad, ForceParseSkipsAMismatchedClosingTag) {
    // When forced, the load passes over </c> and stays inside b, so the x after it becomes the
    // value of b. The strict load of the same text stops at that tag with code 3.
    const char* const text = "<a><b></c>x</b></a>";
    XmlParseInfo forced;
    forced.forceParse = true;
    XmlNode node;
    ASSERT_EQ(loadExact(node, text, forced).returned, kEnd);
    EXPECT_EQ(childrenOf(node), "b");
    EXPECT_EQ(node.children[0]->value, "x");
    EXPECT_FALSE(forced.errorOccurred);

    XmlParseInfo strict;
    EXPECT_EQ(loadExact(node, text, strict).returned, kNull);
    EXPECT_EQ(strict.errorCode, 3);
    EXPECT_EQ(strict.errorText, "'<b> ... </c>' is not wel-formed.");
}

TEST(XmlLoad, ItemsBeforeAnElementOfADocumentGoToTheDocument) {
    XmlDocument doc;
    // The load needs a node that already hangs in a document, as that gives the items before the
    // element a place to go.
    XmlNode* root = doc.appendChild("placeholder", nullptr);
    ASSERT_EQ(root->document, &doc);
    XmlParseInfo info;
    ASSERT_EQ(
        loadExact(*root, "<?xml version='1.0' encoding=UTF-8?>\n<!-- made -->\n<r a='1'/>", info).returned,
        kEnd);
    EXPECT_EQ(root->name, "r");
    // The root was a child before the load began, so it comes first and the items are appended
    // behind it, although they precede it in the text.
    ASSERT_EQ(childrenOf(doc), "r,xml,#COMMENT");
    const XmlNode* declaration = doc.children[1];
    EXPECT_EQ(declaration->type, XmlNode::ProcessingInstruction);
    EXPECT_EQ(attributesOf(*declaration), "version=1.0|encoding=UTF-8");
    EXPECT_EQ(declaration->parent, &doc);
    EXPECT_EQ(declaration->document, &doc);
    EXPECT_EQ(doc.children[2]->value, " made ");
    EXPECT_EQ(doc.children[2]->parent, &doc);
    EXPECT_FALSE(info.errorOccurred);
}

TEST(XmlLoad, BadAttributeOfAProcessingInstructionFailsTheLoad) {
    XmlDocument doc;
    XmlNode* root = doc.appendChild("r", nullptr);
    XmlParseInfo info;
    // "standalone" has no value and begins at offset 6, after "<?xml ". The faulty instruction
    // must not be left in the document, which keeps only r.
    const LoadResult result = loadExact(*root, "<?xml standalone?><a/>", info);
    EXPECT_EQ(result.returned, kNull);
    EXPECT_EQ(info.errorCode, 4);
    EXPECT_EQ(info.errorText, "<xml> attribute has error ");
    EXPECT_EQ(result.errorAt, 6);
    EXPECT_EQ(childrenOf(doc), "r");
}

TEST(XmlLoad, SecondErrorLeavesTheFirstInPlace) {
    XmlParseInfo info;
    XmlNode node;
    // Held in a string that outlives the loads, because the record keeps a pointer into the text
    // and the last check compares it.
    const std::string first = "<a/ >";
    EXPECT_EQ(node.load(first.c_str(), &info), nullptr);
    // These two would record codes 4 and 3 in a fresh record; in this one the code 1 of the first
    // load must remain.
    EXPECT_EQ(node.load("<a b>", &info), nullptr);
    EXPECT_EQ(node.load("<a></b>", &info), nullptr);
    EXPECT_EQ(info.errorCode, 1);
    EXPECT_EQ(info.errorText, "Element must be closed.");
    EXPECT_EQ(info.errorPosition, first.c_str() + 3);
}

TEST(XmlLoad, NestingIsBounded) {
    // Two levels, for example, give <e><e>v</e></e>.
    const auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "<e>";
        text += "v";
        for (int i = 0; i < levels; ++i)
            text += "</e>";
        return text;
    };
    XmlParseInfo info;
    XmlNode node;
    const std::string shallow = nested(200);
    ASSERT_EQ(loadExact(node, shallow.c_str(), info).returned, kEnd);
    const XmlNode* innermost = &node;
    // The loaded node is itself the first level, so 200 levels are reached after 199 steps down.
    int depth = 1;
    for (; !innermost->children.empty(); ++depth)
        innermost = innermost->children.front();
    EXPECT_EQ(depth, 200);
    EXPECT_EQ(innermost->value, "v");

    // A text this deep must be refused with null. The limit lies between 257 levels, which load,
    // and 258, which do not.
    EXPECT_EQ(loadExact(node, nested(100000).c_str(), info).returned, kNull);

    // The deepest level allowed is allowed closed too, not only when its text runs to the end,
    // so whatever was read can be written and read again.
    EXPECT_EQ(loadExact(node, nested(257).c_str(), info).returned, kEnd);
    EXPECT_EQ(loadExact(node, nested(258).c_str(), info).returned, kNull);
}

TEST(XmlLoad, NullTextOrDefaultRecord) {
    XmlNode node;
    node.appendChild("old", nullptr);
    // A null text returns null but still empties the node, so the old child is gone.
    EXPECT_EQ(node.load(nullptr, nullptr), nullptr);
    EXPECT_TRUE(node.children.empty());
    const char* const text = "<a>v</a>";
    // With a null record the default one is used, and the position returned points into the
    // caller's own text.
    EXPECT_EQ(node.load(text, nullptr), text + std::strlen(text));
    EXPECT_EQ(node.value, "v");
}

} // namespace
