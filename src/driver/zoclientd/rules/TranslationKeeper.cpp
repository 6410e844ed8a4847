#include "driver/zoclientd/rules/TranslationKeeper.h"

#include <nftables/libnftables.h>
#include <syslog.h>

#include <string>

namespace zoclientd {

bool TranslationKeeper::hold() {
    if (held)
        return true;
    nft_ctx* context = nft_ctx_new(NFT_CTX_DEFAULT);
    if (context == nullptr)
        return false;
    nft_ctx_buffer_output(context);
    nft_ctx_buffer_error(context);
    const std::string table = std::string("ip ") + kTable;
    // One transaction: a table an earlier daemon left is emptied and filled again, and its rule
    // never counts zero users of the connection tracking in between.
    const std::string commands = "add table " + table + "\nflush table " + table + "\nadd chain " + table +
                                 " keep { type nat hook postrouting priority 100; policy accept; }\n"
                                 "add rule " +
                                 table + " keep ct state new accept\n";
    held = nft_run_cmd_from_buffer(context, commands.c_str()) == 0;
    if (!held) {
        const char* error = nft_ctx_get_error_buffer(context);
        syslog(LOG_ERR, "nftables refused the table that keeps relayed connections translated: %s",
               error != nullptr ? error : "");
    }
    nft_ctx_free(context);
    return held;
}

} // namespace zoclientd
