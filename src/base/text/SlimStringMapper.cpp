/*
 * Keeps key/value pairs in a singly linked list with a tail pointer. Nodes enter only through
 * append and leave only through unlink, which together keep head, tail and count in step: an empty
 * list has both pointers null and count 0. Lookups walk from the head, so the oldest of several
 * equal keys is found first.
 */
#include "base/text/SlimStringMapper.h"

#include <cstring>

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Keys compare by their bytes, ASCII letters without regard to case; a null key matches nothing.
bool sameKey(const SlimString& key, const char* wanted) {
    if (key.isNull() || wanted == nullptr)
        return false;
    // The wanted key ends at its NUL, so a stored key holding a NUL of its own is never matched.
    const size_t n = std::strlen(wanted);
    if (static_cast<size_t>(key.getLength()) != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (lowerAscii(key.getData()[i]) != lowerAscii(wanted[i]))
            return false;
    }
    return true;
}

} // namespace

SlimStringMapper::SlimStringMapper(const SlimStringMapper& other) {
    *this = other;
}

SlimStringMapper& SlimStringMapper::operator=(const SlimStringMapper& other) {
    // clear would otherwise delete the very nodes about to be copied.
    if (this == &other)
        return *this;
    clear();
    // The new nodes own fresh copies of the pairs, whether or not the source nodes own theirs.
    for (Node* node = other.head; node != nullptr; node = node->next)
        append(new Pair(node->pair->key, node->pair->value));
    return *this;
}

SlimStringMapper::~SlimStringMapper() {
    clear();
}

void SlimStringMapper::add(const char* key, const char* value) {
    append(new Pair(SlimString(key), SlimString(value)));
}

void SlimStringMapper::add(const char* key, int32_t keyLength, const char* value, int32_t valueLength) {
    append(new Pair(SlimString(key, keyLength), SlimString(value, valueLength)));
}

void SlimStringMapper::append(Pair* pair) {
    Node* node = new Node{pair, nullptr, true};
    (tail != nullptr ? tail->next : head) = node;
    tail = node;
    ++count;
}

const char* SlimStringMapper::find(const char* key) const {
    for (Node* node = head; node != nullptr; node = node->next) {
        if (sameKey(node->pair->key, key))
            return node->pair->value.isNull() ? "" : node->pair->value.getData();
    }
    return "";
}

// link is the address of the pointer leading to the current node. After unlink it already leads to
// the next one, so it moves on only when a node is kept.
void SlimStringMapper::remove(const char* key) {
    Node** link = &head;
    Node* previous = nullptr;
    while (*link != nullptr) {
        if (sameKey((*link)->pair->key, key)) {
            unlink(link, previous, false);
        } else {
            previous = *link;
            link = &previous->next;
        }
    }
}

SlimStringMapper::Pair* SlimStringMapper::removeNode(Node* node, bool keepPair) {
    Node** link = &head;
    Node* previous = nullptr;
    // Compares addresses only, so a foreign node is never dereferenced.
    while (*link != nullptr && *link != node) {
        previous = *link;
        link = &previous->next;
    }
    if (*link == nullptr)
        return nullptr; // not one of ours
    return unlink(link, previous, keepPair);
}

SlimStringMapper::Pair* SlimStringMapper::unlink(Node** link, Node* previous, bool keepPair) {
    Node* node = *link;
    *link = node->next;
    // Removing the last node moves tail back; for the only node previous is null, which empties
    // the list properly.
    if (tail == node)
        tail = previous;
    --count;
    Pair* pair = node->pair;
    // Read before the node that holds it is deleted.
    const bool owned = node->ownsPair;
    delete node;
    if (keepPair)
        return pair;
    if (owned)
        delete pair;
    return nullptr;
}

void SlimStringMapper::clear() {
    while (head != nullptr)
        unlink(&head, nullptr, false);
}
