#pragma once
// MQ_THREAD_LOCAL(Type, name) declares, at block scope, a thread's own object,
// made on first use and destroyed when the thread ends, as thread_local does.
// MinGW-w64's GCC emulates thread-local storage and may free a thread_local's
// storage before its destructor runs at thread exit, which then frees what the
// freed storage holds: a crash when a pool of workers ends. There each object
// lives on the heap under a pthread key instead, which the thread's exit
// frees once.

#if defined(_WIN32) && defined(__GNUC__) && !defined(__clang__)
#include <pthread.h>

namespace mq::threadlocal {

template <typename T, typename Tag>
T &get()
{
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        pthread_key_create(&k, [](void *p) { delete static_cast<T *>(p); });
        return k;
    }();
    auto *p = static_cast<T *>(pthread_getspecific(key));
    if (!p) {
        p = new T();
        pthread_setspecific(key, p);
    }
    return *p;
}

} // namespace mq::threadlocal

#define MQ_THREAD_LOCAL(Type, name) Type &name = ::mq::threadlocal::get<Type, struct name##ThreadTag>()
#else
#define MQ_THREAD_LOCAL(Type, name) thread_local Type name
#endif
