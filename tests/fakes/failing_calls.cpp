// Preloaded (LD_PRELOAD) into a test program: fails chosen calls as a
// machine out of memory or threads does, so the tests see what a worker and
// the program do then. OSTRELA_FAIL, read at every call, holds a
// comma-separated list of
//   worker-map       mmap of a shared mapping in a worker process (ENOMEM)
//   worker-thread    pthread_create in a worker process (EAGAIN)
//   program-thread   pthread_create in any other process (EAGAIN)
// A worker is a process named "ostrela-worker" (forked by the fork server)
// or started with a "--ostrela-worker=" argument.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

bool asked(const char* what)
{
    const char* list = std::getenv("OSTRELA_FAIL");
    if (!list)
        return false;
    const std::size_t n = std::strlen(what);
    for (const char* p = list; (p = std::strstr(p, what)) != nullptr; p += n)
        if ((p == list || p[-1] == ',') && (p[n] == '\0' || p[n] == ','))
            return true;
    return false;
}

// Reads a small /proc/self file into `buf` (NUL-terminated); its length.
std::size_t read_self(const char* path, char* buf, std::size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = ::read(fd, buf, size - 1);
    ::close(fd);
    const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
    buf[got] = '\0';
    return got;
}

bool in_worker()
{
    char buf[4096];
    if (read_self("/proc/self/comm", buf, sizeof buf) > 0 && std::strncmp(buf, "ostrela-worker", 14) == 0)
        return true;
    const std::size_t n = read_self("/proc/self/cmdline", buf, sizeof buf);
    for (std::size_t at = 0; at < n; at += std::strlen(buf + at) + 1)
        if (std::strncmp(buf + at, "--ostrela-worker=", 17) == 0)
            return true;
    return false;
}

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset)
{
    static const auto real = next<void* (*)(void*, std::size_t, int, int, int, off_t)>("mmap");
    if ((flags & MAP_SHARED) && asked("worker-map") && in_worker()) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return real(addr, length, prot, flags, fd, offset);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    static const auto real =
        next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    if (asked("worker-thread") || asked("program-thread")) {
        const bool worker = in_worker();
        if ((worker && asked("worker-thread")) || (!worker && asked("program-thread")))
            return EAGAIN;
    }
    return real(thread, attr, start, arg);
}

}  // extern "C"
