#pragma once

// The service's modules: two independent lists of functions, run in list order. Init functions
// return 0 or a negative value (failure stops the start); end functions run for every module even
// when its init never ran, so each must cope with a module that was not started.
using QuillonModuleInit = int (*)();
using QuillonModuleEnd = void (*)();

struct ModuleTable {
    const QuillonModuleInit* init;
    unsigned initCount;
    const QuillonModuleEnd* end;
    unsigned endCount;
};

// The service's own table (QuillonModules.cpp).
const ModuleTable& quillon_module_table();

int helper_module_nop();
void helper_module_end_nop();
