// A Qt plugin of no interface Qt knows, under the platform key "ambreltest": Qt loads it when a
// folder it searches for platform plugins holds it and the platform is asked for, finds no platform
// in it and goes on to the next one. Loaded, it leaves a file "loaded-<pid>" beside itself with the
// loading process's real and effective group: whose code it is, run with which group.
#include <QObject>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

class HostileQtPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "HostileQtPlugin.json")
};

namespace {

__attribute__((constructor)) void tellLoaded() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&tellLoaded), &self) == 0 || self.dli_fname == nullptr)
        return;
    std::string path = self.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "loaded-" + std::to_string(getpid());
    const std::string groups = std::to_string(getgid()) + " " + std::to_string(getegid()) + "\n";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, groups.data(), groups.size());
        close(fd);
    }
}

} // namespace

#include "HostileQtPlugin.moc"
