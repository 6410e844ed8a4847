// What one policy request costs the driver daemon's control thread, the one that decides for every user,
// by the program behind the connection: an ordinary program (sleep), and a copy of it made a sparse file of
// 20 GB. Beside them, for comparison, the old way: the whole image read and digested on that thread, for a
// 2 GB sparse copy (20 GB takes tens of seconds a request). Goal: a request for the huge program costs the
// thread no more than one for the ordinary program. Root only (another process's image).
#include <benchmark/benchmark.h>

#include "base/system/RunningImage.h"
#include "driver/common/PolicyInfo.h"
#include "driver/zoclientd/control/RecordsAwaitingImages.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// A copy of sleep of the size given, running until this object ends, in a folder of its own.
class RunningCopy {
public:
    explicit RunningCopy(uint64_t size) {
        std::string pattern = (fs::temp_directory_path() / "process-image-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        folder = pattern;
        const fs::path program = folder / "sleep";
        std::error_code error;
        fs::copy_file(fs::canonical("/bin/sleep"), program, error);
        if (size != 0)
            fs::resize_file(program, size, error);
        fs::permissions(program, fs::perms::owner_all, error);
        const std::string path = program.string();
        // The pipe's end closes with the exec: once read empty, the child runs its own image.
        int started[2];
        if (pipe2(started, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(started[0]);
            execl(path.c_str(), path.c_str(), "600", static_cast<char*>(nullptr));
            const char failed = 1;
            [[maybe_unused]] const ssize_t told = write(started[1], &failed, 1);
            _exit(127);
        }
        close(started[1]);
        char failed = 0;
        if (pid > 0 && read(started[0], &failed, 1) != 0) {
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        close(started[0]);
    }
    ~RunningCopy() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code error;
        if (!folder.empty())
            fs::remove_all(folder, error);
    }
    pid_t pid = -1;
    fs::path folder;
};

std::vector<uint8_t> requestOf(pid_t pid) {
    PolicyInfo request;
    request.requestId = 1;
    request.processId = static_cast<uint32_t>(pid);
    std::vector<uint8_t> record(PolicyInfo::SIZE);
    request.write(record.data());
    return record;
}

void policyRequest(benchmark::State& state, uint64_t size) {
    if (geteuid() != 0) {
        state.SkipWithError("reading another process's image needs root");
        return;
    }
    RunningCopy copy(size);
    if (copy.pid <= 0) {
        state.SkipWithError("the program's copy could not be started");
        return;
    }
    zoclientd::ImageDigester digester;
    zoclientd::RecordsAwaitingImages awaiting(digester, 0);
    int setAside = 0;
    for (auto _ : state) {
        std::vector<uint8_t> record = requestOf(copy.pid);
        if (!awaiting.complete(record, true))
            ++setAside;
        state.PauseTiming();
        while (awaiting.next()) {
        }
        state.ResumeTiming();
    }
    state.counters["set aside"] = setAside;
}

void BM_PolicyRequestOfAnOrdinaryProgram(benchmark::State& state) {
    policyRequest(state, 0);
}
void BM_PolicyRequestOfA20GBSparseProgram(benchmark::State& state) {
    policyRequest(state, uint64_t{20} << 30);
}

// The old way: every request reads and digests the whole image on the control thread.
void BM_PolicyRequestReadingTheWholeImageOf2GB(benchmark::State& state) {
    if (geteuid() != 0) {
        state.SkipWithError("reading another process's image needs root");
        return;
    }
    RunningCopy copy(uint64_t{2} << 30);
    if (copy.pid <= 0) {
        state.SkipWithError("the program's copy could not be started");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(readRunningImage(static_cast<uint32_t>(copy.pid)));
}

BENCHMARK(BM_PolicyRequestOfAnOrdinaryProgram)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PolicyRequestOfA20GBSparseProgram)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PolicyRequestReadingTheWholeImageOf2GB)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
