#pragma once

// Keeps the kernel translating connections the redirection set up after the redirection's own
// table is gone. The kernel translates a tracked connection only while some nat chain is
// registered and some rule needs connection tracking: once the owned table goes (the control ended,
// the daemon was killed), a relayed connection's last bytes and its reset would reach the
// application untranslated and be dropped, leaving it waiting for ever. So a second table, not
// owned by any socket, holds one nat chain that translates nothing new and a rule on the
// connection's state. It stays after the daemon: what it costs is the translation of connections
// already set up, and a new daemon finds it in place.

namespace zoclientd {

class TranslationKeeper {
public:
    // Not named after the redirection's table, so that no look for that one finds this.
    static constexpr const char* kTable = "zo_translations";

    TranslationKeeper() = default;
    TranslationKeeper(const TranslationKeeper&) = delete;
    TranslationKeeper& operator=(const TranslationKeeper&) = delete;

    // Puts the table in place (once per daemon; again after a failure); false (logged) when
    // nftables refused.
    bool hold();

private:
    bool held = false;
};

} // namespace zoclientd
