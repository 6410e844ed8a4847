#include "platform/net/SocketHolders.h"

#include <algorithm>
#include <climits>

namespace platform {

namespace {

// Descriptors read from where a process's last socket was found before any other is.
constexpr int NEAR = 2;
// The owner's processes read a part of in turn, each look-up.
constexpr size_t TURNS = 4;
// What reading a process's users, and its start with them, cost, counted in descriptors read.
constexpr int OWNER_COST = 1;
constexpr int USERS_COST = 3;
constexpr int START_COST = 2;
// Processes listed for the cost of one descriptor read; a listing costs one more.
constexpr size_t LISTED_PER_READ = 8;
// Descriptors of a process read at its first look, whatever the budget.
constexpr size_t FIRST_LOOK = 64;
// Sockets looked for over several look-ups at once; past it the oldest search begins again.
constexpr size_t MOST_SEARCHES = 64;

bool has(const std::vector<uint32_t>& users, uint32_t uid) {
    return std::find(users.begin(), users.end(), uid) != users.end();
}

} // namespace

SocketHolders::SocketHolders(std::shared_ptr<DescriptorReader> reader, int budget)
    : reader(std::move(reader)), budget(budget) {
    // The processes running at the start are read once here, so that no look-up pays for them all:
    // after it, each reads only those started since.
    int all = INT_MAX / 2;
    newOnes(all);
}

int SocketHolders::holderOf(uint64_t inode, uint32_t uid, int likely) {
    if (inode == 0)
        return 0;
    ++looks;
    // A socket's first look-up may read more: a datagram's sender has no later turn.
    int left = searches.count(inode) == 0 ? budget * kFirstLookUp : budget;
    if (const auto at = seen.find(inode); at != seen.end()) {
        const auto [pid, fd] = at->second;
        --left;
        if (runsAs(pid, uid) && reader->socketInode(pid, fd) == inode && verified(pid, uid))
            return answered(inode, pid);
    }
    auto [begun, fresh] = searches.try_emplace(inode);
    Search& search = begun->second;
    if (fresh) {
        if (likely > 0 && runsAs(likely, uid) && nearLast(likely, processes[likely], inode, left) &&
            verified(likely, uid))
            return answered(inode, likely);
        search.begun = ++searchesBegun;
        search.passesBefore = passesBegun;
        search.listing = listing;
        search.look = looks;
        if (searches.size() > MOST_SEARCHES) {
            auto oldest = searches.end();
            for (auto at = searches.begin(); at != searches.end(); ++at)
                if (at->first != inode &&
                    (oldest == searches.end() || at->second.begun < oldest->second.begun))
                    oldest = at;
            searches.erase(oldest);
        }
    }
    // New processes get about half of the budget, and room for one at least, so that one who
    // starts many does not keep the owner's sockets from being read.
    int share = std::min(left, std::max(left / 2, OWNER_COST + USERS_COST + START_COST + 2));
    left -= share;
    newOnes(share);
    left += share;
    // Young processes' users are read again, as one may since have taken the owner's ids (a child
    // forked as root): with a part of the budget of its own, as under a flood of new processes
    // none would be left for them, and that child would not be found.
    int part = std::min(left, std::max(left / 4, USERS_COST));
    left -= part;
    resettle(part);
    left += part;
    // A new program of the owner's first, then processes whose user their entry does not tell
    // (root's, or not dumpable), newest first, with half of what is left, then the owner's others.
    if (const int pid = readOwn(inode, uid, search, left, true); pid > 0)
        return answered(inode, pid);
    int half = left / 2;
    left -= half;
    while (half > 0 && !unknown.empty()) {
        // The oldest every other time: when root starts processes faster than they are read, those
        // started a while ago are read too, not left behind the newest for ever.
        const int pid = (unknownOldestNext ? std::prev(unknown.end()) : unknown.begin())->second;
        unknownOldestNext = !unknownOldestNext;
        readUsers(pid, processes.at(pid), half);
        if (runsAs(pid, uid))
            if (const int holder = readOwn(inode, uid, search, half, true); holder > 0)
                return answered(inode, holder);
    }
    left += half;
    if (const int pid = readOwn(inode, uid, search, left); pid > 0)
        return answered(inode, pid);
    // The pass through all processes goes on with what is left, once the owner's were read: a
    // socket is held nowhere only once it passed, as a process of the owner's may hold a pid
    // given again.
    while (left > 1 && !passed(listing, search.listing) && roundOn(left)) {
    }
    if (const int pid = readOwn(inode, uid, search, left); pid > 0)
        return answered(inode, pid);
    if (!passed(listing, search.listing) || !readAllOf(uid, search) || !unknown.empty() ||
        !settledSince(search))
        return kNotYet;
    searches.erase(inode);
    return 0;
}

bool SocketHolders::verified(int pid, uint32_t uid) {
    // What is kept of a process's users may be stale: an answer's are read again.
    const auto found = processes.find(pid);
    if (found == processes.end())
        return false;
    int unbudgeted = 0;
    return (found->second.usersRead == looks || readUsers(pid, found->second, unbudgeted)) &&
           has(found->second.users, uid);
}

int SocketHolders::answered(uint64_t inode, int pid) {
    searches.erase(inode);
    return pid;
}

bool SocketHolders::runsAs(int pid, uint32_t uid) const {
    const auto found = processes.find(pid);
    return found != processes.end() && has(found->second.users, uid);
}

bool SocketHolders::nearLast(int pid, Process& process, uint64_t inode, int& left) {
    const int from = process.lastFound;
    for (int fd = from; fd < from + NEAR && left > 0; ++fd, --left)
        if (record(pid, process, fd, reader->socketInode(pid, fd), inode))
            return true;
    return false;
}

bool SocketHolders::newest(int pid, Process& process, uint64_t inode, int& left) {
    left -= OWNER_COST;
    const int count = reader->descriptorCount(pid);
    if (count <= 0)
        return false;
    --left;
    return record(pid, process, count - 1, reader->socketInode(pid, count - 1), inode);
}

int SocketHolders::readOwn(uint64_t inode, uint32_t uid, const Search& search, int& left, bool newOnly) {
    const auto found = owners.find(uid);
    if (found == owners.end())
        return 0;
    Owner& owner = found->second; // stays where it is while processes come and go
    // The least lately read whole goes on, so that the search ends; those never read come first,
    // where a new program's first socket is.
    if (!readAllOf(uid, search) && left > 1) {
        const int pid = owner.byRead.begin()->second;
        if (newOnly && processes.at(pid).readWhole != 0)
            return 0;
        int part = processes.at(pid).readWhole == 0 ? left : std::max(left / 2, 2);
        left -= part;
        const bool holds = readOn(pid, inode, part);
        left += part;
        if (holds && verified(pid, uid))
            return pid;
    }
    if (newOnly)
        return 0;
    // The others in turn, a part each, so that a small process's new socket is not behind all that
    // a large one holds.
    for (size_t visits = 0; visits < TURNS && left > 1 && !owner.pids.empty(); ++visits) {
        const auto next = owner.pids.upper_bound(owner.turn);
        owner.turn = next == owner.pids.end() ? *owner.pids.begin() : *next;
        const int pid = owner.turn;
        if (processes.at(pid).readWhole > search.passesBefore)
            continue;
        if (readOn(pid, inode, left) && verified(pid, uid))
            return pid;
    }
    return 0;
}

bool SocketHolders::readAllOf(uint32_t uid, const Search& search) const {
    const auto found = owners.find(uid);
    return found == owners.end() || found->second.byRead.empty() ||
           found->second.byRead.begin()->first.first > search.passesBefore;
}

bool SocketHolders::readOn(int pid, uint64_t inode, int& left) {
    if (left <= 1)
        return false;
    Process& process = processes.at(pid);
    // A program's descriptors most often run from 0 with none free, as each takes the lowest free
    // number, and the socket it made last is its newest: at its first look, that one first.
    if (process.passBegan == 0 && newest(pid, process, inode, left))
        return true;
    --left;
    // A new program holds few: read whole at its first look, whatever the budget, as its first
    // socket is there.
    const size_t most = std::max(static_cast<size_t>(left), process.passBegan == 0 ? FIRST_LOOK : 0);
    if (process.at == 0)
        process.passBegan = ++passesBegun;
    std::vector<DescriptorReader::Held> held;
    if (!reader->descriptorsFrom(pid, process.at, most, inode, held)) {
        forget(pid);
        return false;
    }
    for (const DescriptorReader::Held& one : held) {
        --left;
        process.at = one.next;
        if (record(pid, process, one.fd, one.inode, inode))
            return true;
    }
    if (held.size() < most) {
        file(pid, process, false);
        process.readWhole = process.passBegan;
        file(pid, process, true);
        process.at = 0;
    }
    return false;
}

bool SocketHolders::record(int pid, Process& process, int fd, uint64_t found, uint64_t inode) {
    const auto held = process.byDescriptor.find(fd);
    const uint64_t before = held != process.byDescriptor.end() ? held->second : 0;
    if (before != found) {
        if (const auto at = seen.find(before); before != 0 && at != seen.end() && at->second.first == pid)
            seen.erase(at);
        if (found != 0)
            seen[found] = {pid, fd};
    }
    if (found == 0)
        process.byDescriptor.erase(fd);
    else
        process.byDescriptor[fd] = found;
    if (found != inode)
        return false;
    process.lastFound = fd;
    return true;
}

bool SocketHolders::settledSince(const Search& search) const {
    return std::all_of(unsettled.begin(), unsettled.end(),
                       [&](int pid) { return processes.at(pid).usersRead >= search.look; });
}

void SocketHolders::resettle(int& left) {
    for (size_t visits = unsettled.size(); visits > 0 && !unsettled.empty() && left >= USERS_COST; --visits) {
        // In turn, and the lowest every other time: when root starts processes faster than they
        // are read, the turn never comes round to those started before them.
        int pid = *unsettled.begin();
        if (!resettleLowestNext) {
            if (const auto after = unsettled.upper_bound(resettledLast); after != unsettled.end())
                pid = *after;
            resettledLast = pid;
        }
        resettleLowestNext = !resettleLowestNext;
        readUsers(pid, processes.at(pid), left);
    }
}

bool SocketHolders::newOnes(int& left) {
    if (left <= 1)
        return false;
    --left;
    // Pids are given in turn, round to the lowest past the highest: the new processes are those
    // listed from the one started last at the look before, to the one started last now.
    const int told = reader->lastProcessId();
    if (told <= 0 || told != startedLast) {
        const int last = told > 0 ? told : INT_MAX;
        if (last < newestPid) {
            newestPid = 0;
            newestAt = 0;
        }
        --left;
        // No more than there are pids from the newest taken to the one started last: the processes
        // started before them, listed past them, are the pass's.
        const size_t most =
            std::min(static_cast<size_t>(std::max(left, 1)) * LISTED_PER_READ,
                     static_cast<size_t>(last) - static_cast<size_t>(std::min(newestPid, last)) + 1);
        const std::vector<DescriptorReader::Listed> listed = reader->processesFrom(newestAt, most);
        const size_t taken = take(listed, false, last, left, &unlearned);
        if (taken > 0) {
            newestPid = listed[taken - 1].pid;
            newestAt = listed[taken - 1].at;
        }
        if (taken < listed.size() || listed.size() < most || newestPid == last)
            startedLast = told;
    }
    // The newest first: the socket looked for was most likely made by a process just started, and
    // others may start many. The oldest every other time, so that those listed a while ago are not
    // left behind the newest for ever when processes start faster than they are read.
    while (!unlearned.empty() && left > 0) {
        const auto next = unlearnedOldestNext ? unlearned.begin() : std::prev(unlearned.end());
        unlearnedOldestNext = !unlearnedOldestNext;
        const auto [entry, order] = next->second;
        unlearned.erase(next);
        const auto kept = processes.find(entry.pid);
        if (kept == processes.end() || kept->second.identity != entry.identity) {
            forget(entry.pid);
            learn(entry, order, left);
        }
    }
    return unlearned.empty();
}

bool SocketHolders::roundOn(int& left) {
    if (left <= 1)
        return false;
    --left;
    const size_t most = static_cast<size_t>(left) * LISTED_PER_READ;
    const std::vector<DescriptorReader::Listed> listed = reader->processesFrom(listing.at, most);
    const size_t taken = take(listed, true, INT_MAX, left);
    if (taken > 0)
        listing.at = listed[taken - 1].next;
    if (taken < listed.size())
        return false;
    if (listed.size() == most)
        return true;
    // Past the last listed, none runs any more.
    while (!processes.empty() && processes.rbegin()->first > listedLast)
        forget(processes.rbegin()->first);
    ++listing.rounds;
    listing.at = 0;
    listedLast = 0;
    return true;
}

size_t SocketHolders::take(const std::vector<DescriptorReader::Listed>& listed, bool inRound, int upTo,
                           int& left, std::map<int, std::pair<DescriptorReader::Listed, uint64_t>>* later) {
    size_t count = 0;
    for (const DescriptorReader::Listed& entry : listed) {
        if (entry.pid > upTo)
            return count;
        if ((count + 1) % LISTED_PER_READ == 0)
            --left;
        const auto kept = processes.find(entry.pid);
        if (kept == processes.end() || kept->second.identity != entry.identity) {
            if (later != nullptr) {
                (*later)[entry.pid] = {entry, ++listedCount};
            } else {
                if (left <= 0)
                    return count;
                forget(entry.pid);
                learn(entry, ++listedCount, left);
            }
        }
        if (inRound) {
            // Between the last pid listed and this one, none runs any more.
            for (auto gone = processes.upper_bound(listedLast);
                 gone != processes.end() && gone->first < entry.pid; gone = processes.upper_bound(listedLast))
                forget(gone->first);
            listedLast = entry.pid;
        }
        ++count;
    }
    return count;
}

void SocketHolders::learn(const DescriptorReader::Listed& listed, uint64_t order, int& left) {
    left -= OWNER_COST;
    const int64_t effective = reader->effectiveUser(listed.pid);
    if (effective < 0)
        return; // ended
    Process& process = processes[listed.pid];
    process.identity = listed.identity;
    process.learned = order;
    // A socket is its maker's effective user's: a process is filed under that user, and an
    // answer's users are all read. Root's, or one whose entry does not tell (not dumpable), is
    // read when a look-up has read the processes it knows of its owner.
    if (effective == 0)
        unknown.emplace(~process.learned, listed.pid);
    else
        setUsers(listed.pid, process, {static_cast<uint32_t>(effective)});
}

bool SocketHolders::readUsers(int pid, Process& process, int& left) {
    std::vector<uint32_t> users = reader->users(pid);
    // An ended process costs a failed open: it is forgotten at once, so that many that ended do
    // not take the budget of those alive.
    if (users.empty()) {
        left -= OWNER_COST;
        forget(pid);
        return false;
    }
    left -= USERS_COST;
    // Its start tells only whether it is young enough to be still taking its user's ids: not
    // needed when it does not run as root.
    if (has(users, 0) && process.startTime == 0) {
        left -= START_COST;
        process.startTime = reader->startTime(pid);
    }
    setUsers(pid, process, std::move(users));
    return true;
}

void SocketHolders::setUsers(int pid, Process& process, std::vector<uint32_t> users) {
    file(pid, process, false);
    process.users = std::move(users);
    process.usersRead = looks;
    unknown.erase(~process.learned);
    file(pid, process, true);
    // A process not running as root takes another user's ids only by an exec, which an answer's
    // users read again shows.
    if (has(process.users, 0) && reader->mayStillChangeUsers(process.startTime))
        unsettled.insert(pid);
    else
        unsettled.erase(pid);
}

void SocketHolders::file(int pid, const Process& process, bool in) {
    const std::pair<uint64_t, uint64_t> order{process.readWhole, ~process.learned};
    for (auto uid = process.users.begin(); uid != process.users.end(); ++uid) {
        if (std::find(process.users.begin(), uid, *uid) != uid)
            continue; // filed under it already
        Owner& owner = owners[*uid];
        if (in) {
            owner.byRead.emplace(order, pid);
            owner.pids.insert(pid);
        } else {
            owner.byRead.erase(order);
            owner.pids.erase(pid);
        }
    }
}

void SocketHolders::forget(int pid) {
    const auto found = processes.find(pid);
    if (found == processes.end())
        return;
    for (const auto& [fd, inode] : found->second.byDescriptor)
        if (const auto at = seen.find(inode); at != seen.end() && at->second.first == pid)
            seen.erase(at);
    setUsers(pid, found->second, {});
    processes.erase(found);
}

bool SocketHolders::passed(const Mark& now, const Mark& then) {
    return now.rounds > then.rounds && (now.at >= then.at || now.rounds > then.rounds + 1);
}

} // namespace platform
