/*
 * Covers the tree itself, without parsing: how nodes and attributes are made, linked, looked up
 * and dropped. Children and attributes are held as raw pointers owned by their node, so the checks
 * on lists also guard against one object being owned twice. A fixture with names differing only in
 * case serves the lookup tests.
 */
#include "base/xml/XmlNode.h"
#include "base/xml/XmlAttr.h"
#include "base/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(XmlNode, NewNodeIsAnEmptyElement) {
    XmlNode node;
    EXPECT_EQ(node.type, XmlNode::Element);
    EXPECT_TRUE(node.name.empty());
    EXPECT_TRUE(node.value.empty());
    EXPECT_EQ(node.parent, nullptr);
    EXPECT_EQ(node.document, nullptr);
    EXPECT_TRUE(node.children.empty());
    EXPECT_TRUE(node.attributes.empty());
}

TEST(XmlNode, CreateTreatsNullAsEmpty) {
    // createNode() returns a node that belongs to nobody yet, so the test holds it itself until
    // the end.
    std::unique_ptr<XmlNode> node(XmlNode::createNode(nullptr, "v"));
    EXPECT_EQ(node->name, "");
    EXPECT_EQ(node->value, "v");
    std::unique_ptr<XmlAttr> attribute(XmlNode::createAttribute("a", nullptr));
    EXPECT_EQ(attribute->name, "a");
    EXPECT_EQ(attribute->value, "");
    EXPECT_EQ(attribute->parent, nullptr);
}

TEST(XmlNode, AppendChildLinksParentAndDocument) {
    // A document is its own document and has no parent. Nodes added below it take that pointer
    // over from their parent, which is how leaf comes to know doc although it was made on its own.
    XmlDocument doc;
    EXPECT_EQ(doc.type, XmlNode::Document);
    EXPECT_EQ(doc.document, &doc);
    EXPECT_EQ(doc.parent, nullptr);
    EXPECT_TRUE(doc.children.empty());
    XmlNode* root = doc.appendChild("root", "text");
    XmlNode* leaf = root->appendChild(XmlNode::createNode("leaf", nullptr));
    EXPECT_EQ(root->parent, &doc);
    EXPECT_EQ(root->document, &doc);
    EXPECT_EQ(leaf->parent, root);
    EXPECT_EQ(leaf->document, &doc);
    EXPECT_EQ(root->children.back(), leaf);
    // A null node is refused and not stored as an empty entry, so the size stays at 1.
    EXPECT_EQ(root->appendChild(nullptr), nullptr);
    EXPECT_EQ(root->children.size(), 1u);
}

TEST(XmlNode, CloseDropsChildrenAndAttributesButKeepsNameAndValue) {
    XmlNode node;
    node.name = "n";
    node.value = "v";
    // Builds two levels, so close() has a grandchild to drop as well as a child.
    node.appendChild("c", nullptr)->appendChild("g", nullptr);
    node.attributes.push_back(XmlNode::createAttribute("a", "1"));
    node.close();
    EXPECT_TRUE(node.children.empty());
    EXPECT_TRUE(node.attributes.empty());
    EXPECT_EQ(node.name, "n");
    EXPECT_EQ(node.value, "v");
}

class XmlNodeLookup : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: "a" stands before "A" and "Name" before "name", so a lookup without
        // case has two candidates and must take the first.
        node.appendChild("a", "1");
        node.appendChild("B", "2");
        node.appendChild("A", "3");
        node.attributes.push_back(XmlNode::createAttribute("Name", "first"));
        node.attributes.push_back(XmlNode::createAttribute("name", "second"));
        node.attributes.push_back(XmlNode::createAttribute("checksum", "c"));
    }
    XmlNode node;
};

TEST_F(XmlNodeLookup, NamesCompareWithoutCase) {
    ASSERT_NE(node.getChild("b"), nullptr);
    EXPECT_EQ(node.getChild("b")->value, "2");
    // The answer is "1" from the first child "a", although a later child is spelled exactly "A"
    // and holds "3".
    EXPECT_EQ(node.getChild("A")->value, "1");
    EXPECT_EQ(node.getChild("c"), nullptr);
    EXPECT_EQ(node.getChild(nullptr), nullptr);
    ASSERT_NE(node.getAttribute("NAME"), nullptr);
    EXPECT_EQ(node.getAttribute("NAME")->value, "first");
    EXPECT_STREQ(node.getAttributeValue("CheckSum"), "c");
    EXPECT_EQ(node.getAttributeValue("size"), nullptr);
    EXPECT_EQ(node.getAttribute(nullptr), nullptr);
}

TEST_F(XmlNodeLookup, ListsAreCopiesInDocumentOrder) {
    std::vector<XmlNode*> all = node.getChildren();
    ASSERT_EQ(all.size(), 3u);
    // Clearing the returned list must not touch the node, which still has its three children.
    all.clear();
    EXPECT_EQ(node.children.size(), 3u);
    const std::vector<XmlNode*> as = node.findChildren("a");
    ASSERT_EQ(as.size(), 2u);
    EXPECT_EQ(as[0]->value, "1");
    EXPECT_EQ(as[1]->value, "3");
    EXPECT_TRUE(node.findChildren("x").empty());
}

TEST_F(XmlNodeLookup, FindAttributesReturnsEveryAttributeAndLeavesTheNodeAlone) {
    // The copy taken before the call is compared by pointer, so an added, missing or reordered
    // attribute would show.
    const std::vector<XmlAttr*> before = node.attributes;
    // Asking for a name the node's own attributes bear must not add them to its list again
    // (they would then be owned, and deleted, twice).
    const std::vector<XmlAttr*> found = node.findAttributes("name");
    EXPECT_EQ(found, before);
    EXPECT_EQ(node.attributes, before);
    // The name does not narrow the result: no attribute is called "file", and still all three come
    // back.
    EXPECT_EQ(node.findAttributes("file"), before);
}

} // namespace
