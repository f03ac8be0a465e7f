// Linked into every target of a ThreadSanitizer build (TARNIX_SANITIZE=thread), nowhere else:
// what TSan needs to see of a Qt that is not built with it.
//
// QProcess starts a child through clone(CLONE_VM | CLONE_VFORK). GCC 12's TSan intercepts
// clone and runs its after-fork bookkeeping in that child, which shares the parent's memory and
// thread state: the parent process then counts as "after a multi-threaded fork" and dies at its
// next new thread, or, with die_after_fork=0, stops reporting anything for good. A child that
// shares the parent's memory is no fork to TSan, so such clones skip the interceptor and go to
// the C library directly; the child only sets up its descriptors and calls exec, from Qt, which
// TSan ignores (ignore_noninstrumented_modules=1). Every other clone keeps the interceptor.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <sanitizer/tsan_interface.h>

#include <cstdarg>

namespace {

// The function of that name in the library, past the definitions here.
template<typename Function>
Function libraryFunction(const char *library, const char *name)
{
    return reinterpret_cast<Function>(dlsym(dlopen(library, RTLD_LAZY | RTLD_NOLOAD), name));
}

} // namespace

extern "C" int __interceptor_clone(int (*fn)(void *), void *stack, int flags, void *arg, ...);

extern "C" __attribute__((visibility("default"))) int clone(int (*fn)(void *), void *stack,
                                                            int flags, void *arg, ...)
{
    // The optional arguments, read as the C library's own wrapper reads them.
    va_list rest;
    va_start(rest, arg);
    pid_t *const parentTid = va_arg(rest, pid_t *);
    void *const tls = va_arg(rest, void *);
    pid_t *const childTid = va_arg(rest, pid_t *);
    va_end(rest);
    if (flags & CLONE_VM) {
        using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
        // From the C library's own handle: RTLD_NEXT would find the interceptor again.
        static const Clone libcClone = libraryFunction<Clone>("libc.so.6", "clone");
        if (libcClone)
            return libcClone(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    return __interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);
}

// A QtConcurrent task is built on the calling thread, which then reports it started and hands it
// to a QThreadPool; the pool thread's first look at it is whether it was canceled. The pool hands
// it over under a mutex inside QtCore, so TSan is told here: the start releases the task's
// promise, the first look acquires it. The promise is the task's own object, so no other
// threads are ordered by this.
extern "C" __attribute__((visibility("default"))) void _ZN20QFutureInterfaceBase13reportStartedEv(
    void *futureInterface)
{
    using ReportStarted = void (*)(void *);
    static const ReportStarted qtReportStarted =
        libraryFunction<ReportStarted>("libQt6Core.so.6", "_ZN20QFutureInterfaceBase13reportStartedEv");
    qtReportStarted(futureInterface);
    __tsan_release(futureInterface);
}

extern "C" __attribute__((visibility("default"))) bool _ZNK20QFutureInterfaceBase10isCanceledEv(
    const void *futureInterface)
{
    using IsCanceled = bool (*)(const void *);
    static const IsCanceled qtIsCanceled =
        libraryFunction<IsCanceled>("libQt6Core.so.6", "_ZNK20QFutureInterfaceBase10isCanceledEv");
    __tsan_acquire(const_cast<void *>(futureInterface));
    return qtIsCanceled(futureInterface);
}
