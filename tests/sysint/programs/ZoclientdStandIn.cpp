// Stands in for the driver daemon zoclientd in tests: says it is ready as the daemon does (its pid
// in $AMBREL_SERVICE_READY when our service manager started it), writes its pid to
// $AMBREL_ROOT/zoclientd.pid, waits for SIGTERM, removes the file and ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main() {
    const char* root = std::getenv("AMBREL_ROOT");
    if (root == nullptr)
        return 1;
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigprocmask(SIG_BLOCK, &wanted, nullptr);
    if (const char* ready = std::getenv("AMBREL_SERVICE_READY"); ready != nullptr && ready[0] != '\0') {
        FILE* told = std::fopen(ready, "w");
        if (told == nullptr)
            return 1;
        std::fprintf(told, "%d", static_cast<int>(getpid()));
        // Read by whoever asks the service manager, not only root.
        if (std::fclose(told) != 0 || chmod(ready, 0644) != 0)
            return 1;
    }
    const std::string path = std::string(root) + "/zoclientd.pid";
    const std::string temporary = path + ".new";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr)
        return 1;
    std::fprintf(out, "%d\n", static_cast<int>(getpid()));
    if (std::fclose(out) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0)
        return 1;
    int received = 0;
    sigwait(&wanted, &received);
    std::remove(path.c_str());
    return 0;
}
