#pragma once

#include "base/text/SlimString.h"

#include <cstdint>

// A small ordered list of key/value byte strings (the details of an error). Keys may repeat and
// are looked up without regard to ASCII letter case; pairs keep the order they were added in.
class SlimStringMapper {
public:
    struct Pair {
        SlimString key;
        SlimString value;

        Pair(const SlimString& k, const SlimString& v) : key(k), value(v) {}
    };

    // A node that owns its pair deletes it with itself.
    struct Node {
        Pair* pair = nullptr;
        Node* next = nullptr;
        bool ownsPair = true;
    };

    class Iterator {
    public:
        explicit Iterator(Node* first) : current(first) {}
        // The current pair, moving on; null at the end.
        Pair* next() {
            if (current == nullptr)
                return nullptr;
            Pair* pair = current->pair;
            current = current->next;
            return pair;
        }

    private:
        Node* current;
    };

    SlimStringMapper() = default;
    SlimStringMapper(const SlimStringMapper& other);
    SlimStringMapper& operator=(const SlimStringMapper& other);
    virtual ~SlimStringMapper();

    void add(const char* key, const char* value);
    void add(const char* key, int32_t keyLength, const char* value, int32_t valueLength);

    // The value of the first pair with that key, or "" when there is none. Points into the
    // mapper and lives as long as the pair.
    const char* find(const char* key) const;
    // Removes every pair with that key.
    void remove(const char* key);

    Iterator begin() const { return Iterator(head); }
    Node* getHead() const { return head; }
    int32_t getCount() const { return count; }

    // Unlinks the node and frees it. With keepPair the pair survives and is returned (the caller
    // then owns it when the node did); otherwise it is freed with the node when owned, and the
    // result is null.
    Pair* removeNode(Node* node, bool keepPair);
    void clear();

private:
    void append(Pair* pair);
    // Unlinks the node that *link points to (previous is the node before it, null at the head).
    Pair* unlink(Node** link, Node* previous, bool keepPair);

    Node* head = nullptr;
    // The last node: details come from the wire (an Access Point's error text), so adding one
    // must not walk all the others.
    Node* tail = nullptr;
    int32_t count = 0;
};
