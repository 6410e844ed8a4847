/*
 * Finds the program interpreter that a 64-bit ELF file names, by walking its program headers to
 * the first PT_INTERP entry. The result is 0 or an error number, and the output string is written
 * only on success.
 */
#include "platform/services/ElfInterpreter.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr uint32_t kBadFormat = 193;
constexpr uint32_t kNotFound = 2;
// Bounds the allocation, as the size comes from the file.
constexpr size_t kMaxInterpreter = 4096;

// A short read counts as failure, so a truncated file is rejected.
bool readAt(int fd, void* out, size_t size, off_t offset) {
    return pread(fd, out, size, offset) == static_cast<ssize_t>(size);
}

uint32_t interpreterOf(int fd, std::string& interpreter) {
    Elf64_Ehdr header{};
    if (!readAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
        return kBadFormat;
    for (unsigned index = 0; index < header.e_phnum; ++index) {
        Elf64_Phdr entry{};
        // With e_phoff 64 and 56-byte entries, index 2 is read at 176.
        if (!readAt(fd, &entry, sizeof entry, static_cast<off_t>(header.e_phoff + index * sizeof entry)))
            return kBadFormat;
        if (entry.p_type != PT_INTERP)
            continue;
        if (entry.p_filesz < 2 || entry.p_filesz > kMaxInterpreter)
            return kBadFormat;
        std::string text(entry.p_filesz, '\0');
        if (!readAt(fd, text.data(), text.size(), static_cast<off_t>(entry.p_offset)) || text.back() != '\0')
            return kBadFormat;
        // A size of 28 for "/lib64/ld-linux-x86-64.so.2" includes the NUL; 27 characters remain.
        text.pop_back();
        if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos)
            return kBadFormat;
        interpreter = text;
        return 0;
    }
    // A file without PT_INTERP, such as a statically linked program, ends here.
    return kBadFormat;
}

} // namespace

uint32_t elfInterpreter(const std::string& path, std::string& interpreter) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return kNotFound;
    const uint32_t result = interpreterOf(fd, interpreter);
    close(fd);
    return result;
}

} // namespace platform
