#pragma once

#include "platform/net/DescriptorReader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// Finds the process holding a socket, by the socket's inode and owner, from what each process's
// descriptors held when last read. Callers share one thread among many users, so one look-up costs
// at most a budget, whatever the asking user holds and however many processes others run: what is
// not read yet waits for the same socket's next look-up, which goes on where this one stopped.
//
// What was read is kept. A socket seen before is one read away; a new one is looked for first just
// above where that process's last one was found, where a program's next socket most often lands.
// The processes running at the start are read once; after that, those started since the last
// look-up, newest first and the oldest every other time (so that none is left unread for ever while
// processes start faster than look-ups read them), filed under the user their entry belongs to, so
// that only the processes of the socket's owner are read. Those whose entry does not tell (root's,
// or not dumpable) are read for their users when a look-up needs them, the same way, and a young one
// with root among its users again, with a part of every look-up, as it may still take its user's
// ids. One found ended is forgotten at once. A new program's few descriptors are read at its first
// look, where its first socket is, its newest first (the one its count tells, as descriptors most
// often run from 0 with none free); the others a part at a time, round and round, and the whole list
// of processes too, for pids given again and processes that ended. A socket is held
// nowhere once every process of its owner's was read whole since its first look-up: then it is
// refused. Every answer is the descriptor read again, of a process whose users were just read, so
// what is kept only says where to look. A socket whose every holder runs as another user than the
// one that made it (passed over a local socket) is not found.
class SocketHolders {
public:
    // What one look-up may cost, counted in descriptors read: reading a process's start or users
    // costs a few, a listing one, and an answer's users are read beyond it. Twice what a
    // program's next socket costs to find (one descriptor, and its users read again, which cost
    // about three), so that a look-up that cannot answer costs others no more than that.
    static constexpr int kBudget = 8;
    // How many budgets a socket's first look-up may spend.
    static constexpr int kFirstLookUp = 4;
    // What holderOf gives when its budget ran out before it could answer.
    static constexpr int kNotYet = -1;

    explicit SocketHolders(std::shared_ptr<DescriptorReader> reader = std::make_shared<DescriptorReader>(),
                           int budget = kBudget);
    virtual ~SocketHolders() = default;

    // A process of the user `uid` holding the socket, `likely` (a process of that user's recent
    // sockets, 0 for none) looked at first; 0 when none holds it, kNotYet when the budget ran out
    // first. Virtual so that tests count it.
    virtual int holderOf(uint64_t inode, uint32_t uid, int likely = 0);

private:
    // How far the pass through all processes had gone: passes done and where the current one stands.
    struct Mark {
        unsigned rounds = 0;
        long at = 0;
    };
    struct Process {
        uint64_t identity = 0;
        uint64_t startTime = 0;
        uint64_t learned = 0; // the order it was listed in when learned
        std::vector<uint32_t> users;
        uint64_t usersRead = 0; // the look-up that read them
        // The sockets its descriptors held when read: number and inode.
        std::map<int, uint64_t> byDescriptor;
        int lastFound = 0;
        // Where reading its descriptors goes on, when the pass through them began, and when the last
        // whole one did (0: never), counted in passes begun.
        long at = 0;
        uint64_t passBegan = 0;
        uint64_t readWhole = 0;
    };
    // A user's processes, least lately read whole first (those never read, newest first), and in
    // the order of their pids with the one read last in turn.
    struct Owner {
        std::map<std::pair<uint64_t, uint64_t>, int> byRead;
        std::set<int> pids;
        int turn = 0;
    };
    // One socket looked for over several look-ups: how many passes through processes' descriptors
    // had begun and where the pass through all processes stood when it began.
    struct Search {
        uint64_t begun = 0;
        uint64_t passesBefore = 0;
        Mark listing;
        uint64_t look = 0; // the look-up it began at
    };

    bool verified(int pid, uint32_t uid);
    int answered(uint64_t inode, int pid);
    bool runsAs(int pid, uint32_t uid) const;
    bool nearLast(int pid, Process& process, uint64_t inode, int& left);
    // Reads the descriptor numbered one less than the count the process holds.
    bool newest(int pid, Process& process, uint64_t inode, int& left);
    // Reads the owner's processes on: the least lately read whole with half the budget, then the
    // others in turn, or only one never read; the holder found, or 0.
    int readOwn(uint64_t inode, uint32_t uid, const Search& search, int& left, bool newOnly = false);
    // Whether every process of the owner was read whole since the search began.
    bool readAllOf(uint32_t uid, const Search& search) const;
    // Whether every young process with root among its users was read for its users since the
    // search began: one may since have taken the owner's ids.
    bool settledSince(const Search& search) const;
    // Reads on the process's descriptors within the budget left; false when it did not find the
    // socket (or the process ended).
    bool readOn(int pid, uint64_t inode, int& left);
    bool record(int pid, Process& process, int fd, uint64_t found, uint64_t inode);
    // Reads again the users of a process that may still change them, each in turn.
    void resettle(int& left);
    // Learns the processes started since the last look, the newest first; false when the budget
    // ran out first.
    bool newOnes(int& left);
    // Goes on with the pass through all processes; false when the budget ran out first.
    bool roundOn(int& left);
    // Takes what a listing gave, up to the pid `upTo`: learns new processes, and forgets ended ones
    // when `inRound`. How many it took before the budget ran out.
    // The new ones go to `later` when given.
    size_t take(const std::vector<DescriptorReader::Listed>& listed, bool inRound, int upTo, int& left,
                std::map<int, std::pair<DescriptorReader::Listed, uint64_t>>* later = nullptr);
    // `order`: the order it was listed in, which is the order processes started in, near enough.
    void learn(const DescriptorReader::Listed& listed, uint64_t order, int& left);
    // Reads the process's users; false, and the process forgotten, when it ended.
    bool readUsers(int pid, Process& process, int& left);
    void setUsers(int pid, Process& process, std::vector<uint32_t> users);
    // Files the process with its users, or takes it out.
    void file(int pid, const Process& process, bool in);
    void forget(int pid);
    static bool passed(const Mark& now, const Mark& then);

    std::shared_ptr<DescriptorReader> reader;
    const int budget;
    std::map<int, Process> processes;
    uint64_t looks = 0;
    uint64_t listedCount = 0;
    uint64_t passesBegun = 0;
    std::unordered_map<uint32_t, Owner> owners;
    // Young processes with root among their users: read again until they are not.
    std::set<int> unsettled;
    // Processes whose users are not read yet, newest first.
    std::map<uint64_t, int> unknown;
    // Whether the next of the unknown, and of the unlearned, is taken from the oldest end.
    bool unknownOldestNext = false;
    bool unlearnedOldestNext = false;
    int resettledLast = 0;
    bool resettleLowestNext = false;
    // Where each inode was last seen: process and descriptor.
    std::unordered_map<uint64_t, std::pair<int, int>> seen;
    // The list of processes: where the pass through all of it stands and the last pid it took;
    // the pid started last when all new processes were last taken, and the newest one taken since.
    Mark listing;
    int listedLast = 0;
    int startedLast = 0;
    int newestPid = 0;
    long newestAt = 0;
    // Processes listed as new and not read yet.
    std::map<int, std::pair<DescriptorReader::Listed, uint64_t>> unlearned;
    std::unordered_map<uint64_t, Search> searches;
    uint64_t searchesBegun = 0;
};

} // namespace platform
