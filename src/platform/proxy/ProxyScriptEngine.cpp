#include "platform/proxy/ProxyScriptEngine.h"

#include "platform/process/Identity.h"
#include "platform/proxy/ProxyScriptMessages.h"

#include <duktape.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr size_t kHeapBudget = 64u << 20;
constexpr int kExitFailed = 3;

// The child runs one script on one thread, so its socket and budget can be plain globals.
int parentSocket = -1;
size_t heapUsed = 0;

// Every block carries its size in front, so that the heap stays within its budget.
struct alignas(std::max_align_t) BlockHeader {
    size_t size;
};

void* budgetAlloc(void*, duk_size_t size) {
    if (size == 0 || size > kHeapBudget - heapUsed)
        return nullptr;
    auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (block == nullptr)
        return nullptr;
    block->size = size;
    heapUsed += size;
    return block + 1;
}

void budgetFree(void*, void* pointer) {
    if (pointer == nullptr)
        return;
    BlockHeader* block = static_cast<BlockHeader*>(pointer) - 1;
    heapUsed -= block->size;
    std::free(block);
}

void* budgetRealloc(void* udata, void* pointer, duk_size_t size) {
    if (pointer == nullptr)
        return budgetAlloc(udata, size);
    if (size == 0) {
        budgetFree(udata, pointer);
        return nullptr;
    }
    const size_t old = (static_cast<BlockHeader*>(pointer) - 1)->size;
    void* moved = budgetAlloc(udata, size);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, pointer, old < size ? old : size);
    budgetFree(udata, pointer);
    return moved;
}

void fatal(void*, const char*) {
    ::_exit(kExitFailed);
}

// The text of the parent's last reply.
std::string replyText;

// Asks the parent: 1 with replyText, 0 when it answered "none", -1 when the parent is gone. Holds no
// object across the script engine's errors, which unwind with longjmp.
int ask(duk_context* ctx, char kind, duk_idx_t count) {
    std::vector<std::string> arguments;
    for (duk_idx_t i = 0; i < count; ++i) {
        duk_size_t length = 0;
        const char* argument = duk_safe_to_lstring(ctx, i, &length);
        arguments.emplace_back(argument, length);
        if (arguments.back().find('\0') != std::string::npos)
            return 0;
    }
    std::string reply;
    if (!proxyscript::send(parentSocket, proxyscript::request(kind, arguments)) ||
        !proxyscript::receive(parentSocket, reply) || reply.empty())
        return -1;
    replyText = reply.substr(1);
    return reply[0] == '1' ? 1 : 0;
}

// Pushes the reply's text (or fallback, or null when that is null) and returns 1 to the engine.
duk_ret_t pushText(duk_context* ctx, int asked, const char* fallback) {
    if (asked < 0)
        return duk_error(ctx, DUK_ERR_ERROR, "lookup failed");
    if (asked > 0)
        duk_push_lstring(ctx, replyText.data(), replyText.size());
    else if (fallback != nullptr)
        duk_push_string(ctx, fallback);
    else
        duk_push_null(ctx);
    return 1;
}

duk_ret_t pushBoolean(duk_context* ctx, int asked) {
    if (asked < 0)
        return duk_error(ctx, DUK_ERR_ERROR, "lookup failed");
    duk_push_boolean(ctx, asked > 0);
    return 1;
}

duk_ret_t dnsResolve(duk_context* ctx) {
    return pushText(ctx, ask(ctx, proxyscript::kResolve, 1), nullptr);
}

duk_ret_t isResolvable(duk_context* ctx) {
    return pushBoolean(ctx, ask(ctx, proxyscript::kResolvable, 1));
}

// Scripts expect an address even when this computer's cannot be found.
duk_ret_t myIpAddress(duk_context* ctx) {
    return pushText(ctx, ask(ctx, proxyscript::kMyAddress, 0), "127.0.0.1");
}

duk_ret_t isInNet(duk_context* ctx) {
    return pushBoolean(ctx, ask(ctx, proxyscript::kInNet, 3));
}

duk_ret_t alert(duk_context*) {
    return 0;
}

void defineNative(duk_context* ctx, const char* name, duk_c_function function, duk_idx_t arguments) {
    duk_push_c_function(ctx, function, arguments);
    duk_put_global_string(ctx, name);
}

// Compiles and runs a program text; false when it does not compile or throws.
bool evaluate(duk_context* ctx, const char* text, size_t length, const char* name) {
    duk_push_string(ctx, name);
    if (duk_pcompile_lstring_filename(ctx, 0, text, length) != 0 || duk_pcall(ctx, 0) != 0)
        return false;
    duk_pop(ctx);
    return true;
}

bool findProxy(duk_context* ctx, const std::string& script, const std::string& url, const std::string& host,
               std::string& answer) {
    // The engine's own object (garbage collection, internals) is nothing a script needs.
    duk_push_global_object(ctx);
    duk_del_prop_string(ctx, -1, "Duktape");
    duk_pop(ctx);
    defineNative(ctx, "dnsResolve", dnsResolve, 1);
    defineNative(ctx, "isResolvable", isResolvable, 1);
    defineNative(ctx, "myIpAddress", myIpAddress, 0);
    defineNative(ctx, "isInNet", isInNet, 3);
    defineNative(ctx, "alert", alert, 1);
    const char* library = proxyScriptLibrary();
    if (!evaluate(ctx, library, std::strlen(library), "pac-library") ||
        !evaluate(ctx, script.data(), script.size(), "pac") ||
        !duk_get_global_string(ctx, "FindProxyForURL") || !duk_is_function(ctx, -1))
        return false;
    duk_push_lstring(ctx, url.data(), url.size());
    duk_push_lstring(ctx, host.data(), host.size());
    if (duk_pcall(ctx, 2) != 0 || !duk_is_string(ctx, -1))
        return false;
    duk_size_t length = 0;
    const char* text = duk_get_lstring(ctx, -1, &length);
    answer.assign(text, length);
    return true;
}

} // namespace

int runProxyScriptChild(int socket, const std::string& script, const std::string& url,
                        const std::string& host) {
    // Ends with its parent; keeps no descriptor of the parent's but the standard ones and its socket.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close_range(3, static_cast<unsigned>(socket) - 1, 0);
    ::close_range(static_cast<unsigned>(socket) + 1, ~0U, 0);
    // The script is anyone's code: it runs as the user alone, without a set-group-id program's group.
    if (!dropSetGroupIdGroup()) {
        proxyscript::send(socket, std::string(1, proxyscript::kFailed));
        return kExitFailed;
    }
    parentSocket = socket;
    duk_context* ctx = duk_create_heap(budgetAlloc, budgetRealloc, budgetFree, nullptr, fatal);
    std::string answer;
    if (ctx == nullptr || !findProxy(ctx, script, url, host, answer) ||
        answer.size() > proxyscript::kMessageLimit - 1) {
        proxyscript::send(socket, std::string(1, proxyscript::kFailed));
        return kExitFailed;
    }
    // The heap goes with the process.
    return proxyscript::send(socket, std::string(1, proxyscript::kAnswer) + answer) ? 0 : kExitFailed;
}

} // namespace platform
