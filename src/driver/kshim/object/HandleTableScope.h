#pragma once

#include "driver/kshim/object/HandleTable.h"

namespace kshim {

// Makes a table the running thread's for the scope: the thread then works for that connection.
class HandleTableScope {
public:
    explicit HandleTableScope(HandleTable& table) : previous(HandleTable::exchangeCurrent(&table)) {}
    ~HandleTableScope() { HandleTable::exchangeCurrent(previous); }
    HandleTableScope(const HandleTableScope&) = delete;
    HandleTableScope& operator=(const HandleTableScope&) = delete;

private:
    HandleTable* previous;
};

} // namespace kshim
