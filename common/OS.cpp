/*
 * Provides events, threads with message queues, locks, ticks, library loading, path tests and
 * UUIDs on top of POSIX and the standard library. Events and thread-end handles are both Waitables
 * under one global mutex and condition, and waits on them come together in waitAny. A Thread is
 * steered by three events: m_resume lets its body go on, m_started tells that it has, and m_stop
 * lets it end after run returns. Message queues are found by thread id through a map.
 */
#include "common/OS.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <deque>
#include <future>
#include <limits.h>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "common/Logger.h"
#include "platform/Utf.h"

namespace KV::OS {

struct Waitable {
    bool signalled = false;
    bool manualReset = true;
};

namespace {

using Clock = std::chrono::steady_clock;

// One lock and one condition for every waitable, so that a wait for any of
// several is a single predicate.
std::mutex g_waitMutex;
std::condition_variable g_waitChanged;

void setSignalled(Waitable& w, bool signalled) {
    {
        std::lock_guard lock(g_waitMutex);
        w.signalled = signalled;
    }
    // Waiters for different items share the condition, so notify_all is needed; waking just one
    // could reach a thread that waits for something else.
    g_waitChanged.notify_all();
}

// The index of the first signalled one, or -1 on time-out. An auto-reset
// one is reset by the wait that takes it.
int waitAny(const std::vector<Waitable*>& items, std::uint32_t milliseconds) {
    std::unique_lock lock(g_waitMutex);
    int found = -1;
    auto ready = [&] {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i]->signalled) {
                found = static_cast<int>(i);
                return true;
            }
        }
        return false;
    };
    if (milliseconds == Infinite) {
        g_waitChanged.wait(lock, ready);
    } else if (!g_waitChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        return -1;
    }
    // Still under the lock, so one signal of an auto-reset item releases one waiter only. With
    // several items signalled the lowest index is taken and the others keep their signal.
    if (!items[static_cast<std::size_t>(found)]->manualReset) {
        items[static_cast<std::size_t>(found)]->signalled = false;
    }
    return found;
}

struct Message {
    std::uint32_t msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

// Held by shared_ptr, so a poster that has looked it up can still use it while the owning thread
// ends.
struct MessageQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Message> messages;
};

std::mutex g_queuesMutex;
std::map<std::uint32_t, std::shared_ptr<MessageQueue>>& queues() {
    static std::map<std::uint32_t, std::shared_ptr<MessageQueue>> all;
    return all;
}
thread_local std::shared_ptr<MessageQueue> t_queue;
thread_local std::uint32_t t_lastError = 0;

// A thread gets its queue on first use; until then postThreadMessage finds nothing under its id.
MessageQueue& currentQueue() {
    if (!t_queue) {
        t_queue = std::make_shared<MessageQueue>();
        std::lock_guard lock(g_queuesMutex);
        queues()[currentThreadId()] = t_queue;
    }
    return *t_queue;
}

void dropCurrentQueue() {
    std::lock_guard lock(g_queuesMutex);
    queues().erase(currentThreadId());
    t_queue.reset();
}

// The next message, or nothing when the deadline passes first.
std::optional<Message> takeMessage(std::optional<Clock::time_point> deadline) {
    MessageQueue& q = currentQueue();
    std::unique_lock lock(q.mutex);
    auto any = [&] { return !q.messages.empty(); };
    if (!deadline) {
        q.arrived.wait(lock, any);
    } else if (!q.arrived.wait_until(lock, *deadline, any)) {
        return std::nullopt;
    }
    const Message m = q.messages.front();
    q.messages.pop_front();
    return m;
}

void logInvalidState(const char* where) { KV_LOG(KV::Log::ERR) << where << ": InvalidState"; }

template <typename Char>
bool isUuidText(const Char* text) {
    if (!text) {
        return false;
    }
    std::size_t i = 0;
    for (; text[i] != 0; ++i) {
        const Char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (i >= 36 || (dash ? c != '-' : !hex)) {
            return false;
        }
    }
    return i == 36;
}

template <typename Char>
std::array<std::uint8_t, 16> parseUuid(const Char* text) {
    // The check comes first because string_generator also accepts other forms, such as braces, and
    // because text + 36 is valid only for a text that long.
    if (!isUuidText(text)) {
        throw Exception{static_cast<int>(InvalidArgument), L""};
    }
    const boost::uuids::uuid u = boost::uuids::string_generator()(text, text + 36);
    std::array<std::uint8_t, 16> bytes;
    std::copy(u.begin(), u.end(), bytes.begin());
    return bytes;
}

}  // namespace

// Events

Result Event::Create(bool manualReset, bool initialState) {
    if (m_handle) {
        logInvalidState("KV::OS::Event::Create");
        return InvalidState;
    }
    m_handle = std::make_shared<Waitable>(Waitable{initialState, manualReset});
    return Success;
}

Result Event::Wait(std::uint32_t milliseconds) {
    if (!m_handle) {
        logInvalidState("KV::OS::Event::Wait");
        return InvalidState;
    }
    return waitAny({m_handle.get()}, milliseconds) < 0 ? TimeOut : Success;
}

Result Event::Signal() {
    if (!m_handle) {
        return InvalidState;
    }
    setSignalled(*m_handle, true);
    return Success;
}

Result Event::Reset() {
    if (!m_handle) {
        logInvalidState("KV::OS::Event::Reset");
        return InvalidState;
    }
    setSignalled(*m_handle, false);
    return Success;
}

// This is a wait of zero length, so asking takes the signal away from an auto-reset event.
bool Event::isSignalled() const { return m_handle && waitAny({m_handle.get()}, 0) == 0; }

void Event::close() { m_handle.reset(); }

// Threads

Thread::Thread() {
    m_started.Create(true, false);
    m_stop.Create(true, false);
    m_resume.Create(true, false);
}

Thread::~Thread() = default;

// The order matters: the id and the queue are set before m_started is signalled, so whoever has
// waited for it can post at once. After run returns, the thread stays until m_stop is signalled.
// The end handle is signalled last, when the object may already be deleted.
void* Thread::body(void* self) {
    auto* thread = static_cast<Thread*>(self);
    // An own copy, since requestStop may move m_handle out and m_autoDelete may destroy the object
    // before the last step.
    const Handle ended = thread->m_handle;
    thread->m_threadId = currentThreadId();
    currentQueue();
    thread->m_resume.Wait(Infinite);
    thread->m_started.Signal();
    const std::uint32_t exitCode = thread->run();
    thread->m_stop.Wait(Infinite);
    if (thread->m_autoDelete) {
        delete thread;
    }
    // Touches no member from here on, as the object may be gone.
    dropCurrentQueue();
    setSignalled(*ended, true);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(exitCode));
}

Result Thread::start(std::uint32_t creationFlags, std::uint32_t stackSize) {
    // m_started stays signalled after a stop, so a second start is refused even when requestStop
    // has emptied m_handle.
    if (m_started.isSignalled() || m_handle) {
        return InvalidState;
    }
    m_handle = std::make_shared<Waitable>();
    if ((creationFlags & CreateSuspended) == 0) {
        m_resume.Signal();
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Zero keeps the system default; a size below the system's minimum is raised to it.
    if (stackSize != 0) {
        pthread_attr_setstacksize(&attr, std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN));
    }
    pthread_t id;
    const int error = pthread_create(&id, &attr, &Thread::body, this);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        m_handle.reset();
        setLastError(static_cast<std::uint32_t>(error));
        return static_cast<Result>(error);
    }
    // A suspended thread does not signal m_started before resume, so waiting for it here would
    // block the caller.
    if (creationFlags == 0) {
        m_started.Wait(Infinite);
    }
    return Success;
}

Result Thread::requestStop(Handle* handleOut) {
    // A thread that was never started would never signal it.
    if (!m_handle && !m_started.isSignalled()) {
        return InvalidState;
    }
    // Ensures that the id and the queue exist before the message is posted; for a suspended thread
    // this blocks until resume.
    m_started.Wait(Infinite);
    if (handleOut) {
        *handleOut = std::move(m_handle);
        m_handle.reset();
    }
    // The message wakes a run that sits in a message loop, and m_stop then lets body finish. The
    // signal comes last because an m_autoDelete object can vanish right after it.
    postThreadMessage(m_threadId, StopMessage, 0, 0);
    m_stop.Signal();
    return Success;
}

Result Thread::stop(std::uint32_t milliseconds) {
    // A thread waiting for its own end would never get there.
    if (m_threadId != 0 && m_threadId == currentThreadId()) {
        return SystemCallFailed;
    }
    Handle ended;
    const Result r = requestStop(&ended);
    if (failed(r)) {
        return r;
    }
    // Empty when an earlier requestStop handed the handle out; then there is no wait. Success
    // tells that the stop was requested, not that the thread ended in time.
    if (ended) {
        waitForAny(&ended, 1, milliseconds);
    }
    return Success;
}

Result Thread::suspend() {
    // Threads cannot be frozen from outside on this system.
    return m_handle ? SystemCallFailed : InvalidState;
}

Result Thread::resume() {
    if (!m_handle) {
        return InvalidState;
    }
    m_resume.Signal();
    return Success;
}

Result Thread::postMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!m_started.isSignalled()) {
        return InvalidState;
    }
    return postThreadMessage(m_threadId, msg, wParam, lParam) ? Success : SystemCallFailed;
}

// Critical sections

void CriticalSection::initialise() { m_mutex = std::make_unique<std::recursive_mutex>(); }
void CriticalSection::destroy() { m_mutex.reset(); }
// initialise must have run, as m_mutex is used untested. The mutex is recursive: a thread may
// enter again and must leave as many times.
bool CriticalSection::enter() {
    m_mutex->lock();
    return true;
}
bool CriticalSection::leave() {
    m_mutex->unlock();
    return true;
}

// Small services

void setLastError(std::uint32_t code) { t_lastError = code; }
std::uint32_t getLastError() { return t_lastError; }

std::uint32_t tickCount() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    // Cut to 32 bits, so the count wraps about every 49.7 days.
    return static_cast<std::uint32_t>(ms.count());
}
// Unsigned subtraction stays right across one wrap: from 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
std::uint32_t tickDifference(std::uint32_t start, std::uint32_t end) { return end - start; }
std::uint32_t elapsedSince(std::uint32_t start) { return tickDifference(start, tickCount()); }
void yield() { std::this_thread::yield(); }
void sleep(std::uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

Result waitForAny(const Handle* handles, std::uint32_t count, std::uint32_t milliseconds, std::uint32_t* index) {
    // A wait the system refuses is a general failure here; only the form
    // taking events checks its count as an argument.
    if (!handles || count < 1 || count > MaxWaitObjects) {
        return GeneralFailure;
    }
    std::vector<Waitable*> items;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!handles[i]) {
            return GeneralFailure;
        }
        items.push_back(handles[i].get());
    }
    const int found = waitAny(items, milliseconds);
    if (found < 0) {
        return TimeOut;
    }
    if (index) {
        *index = static_cast<std::uint32_t>(found);
    }
    return Success;
}

Result waitForAny(const Event* const* events, std::uint32_t count, std::uint32_t milliseconds,
                  std::uint32_t* index) {
    if (!events || count < 1 || count > MaxWaitObjects) {
        return InvalidArgument;
    }
    // The handles held here keep the Waitables alive during the wait. A null event becomes an
    // empty handle, which the other form answers with GeneralFailure.
    std::vector<Handle> handles;
    for (std::uint32_t i = 0; i < count; ++i) {
        handles.push_back(events[i] ? events[i]->handle() : Handle());
    }
    return waitForAny(handles.data(), count, milliseconds, index);
}

// Thread messages

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

bool postThreadMessage(std::uint32_t threadId, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    std::shared_ptr<MessageQueue> q;
    {
        std::lock_guard lock(g_queuesMutex);
        const auto it = queues().find(threadId);
        if (it == queues().end()) {
            return false;
        }
        q = it->second;
    }
    {
        std::lock_guard lock(q->mutex);
        q->messages.push_back({msg, wParam, lParam});
    }
    q->arrived.notify_all();
    return true;
}

Result getMessage(std::uint32_t* msg, std::uintptr_t* wParam, std::intptr_t* lParam) {
    // Without a deadline takeMessage returns only with a message, so the dereference is valid. A
    // quit message is consumed and leaves the outputs untouched.
    const Message m = *takeMessage(std::nullopt);
    if (m.msg == QuitMessage) {
        return SystemCallFailed;
    }
    if (msg) *msg = m.msg;
    if (wParam) *wParam = m.wParam;
    if (lParam) *lParam = m.lParam;
    return Success;
}

Result waitForMessage(std::uint32_t* msg, std::uint32_t milliseconds) {
    // One deadline serves the whole loop, so messages dropped on the way do not lengthen the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const std::optional<Message> m = takeMessage(deadline);
        const std::uint32_t number = m ? m->msg : TimerMessage;
        if (msg) *msg = number;
        if (!m) return TimeOut;
        if (number == QuitMessage) return SystemCallFailed;
        // Other messages up to and including 0x8000 are taken from the queue and dropped.
        if (number > 0x8000) return Success;
    }
}

// Libraries

Result Library::load(const std::wstring& path) {
    if (m_module) {
        return AlreadyLoaded;
    }
    // RTLD_NOW makes a library with unresolved functions fail here instead of at a later call.
    m_module = ::dlopen(platform::wideToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_module ? Success : LoadFailed;
}

void Library::unload() {
    if (m_module) {
        ::dlclose(m_module);
        m_module = nullptr;
    }
}

void* Library::getProcAddress(const char* name) const { return m_module ? ::dlsym(m_module, name) : nullptr; }

// Paths

bool fileExists(const wchar_t* path) {
    // access follows links and takes any kind of entry, so a folder counts and a link to nothing
    // does not.
    return path && ::access(platform::wideToUtf8(path).c_str(), F_OK) == 0;
}

// The buffer must have room for one more character: "ab" fills 3 places before and 4 after.
void appendBackslash(wchar_t* text) {
    const std::size_t n = std::wcslen(text);
    text[n] = L'\\';
    text[n + 1] = L'\0';
}

// text[1] is read only when text[0] is not the terminator. "C:x" counts as absolute too.
bool isAbsolutePath(const wchar_t* text) {
    // '/' too: paths of this system start with it.
    return text && (text[0] == L'\\' || text[0] == L'/' || (text[0] != 0 && text[1] == L':'));
}

// UUIDs

Uuid::Uuid(int create) {
    if (create == 1) {
        const boost::uuids::uuid u = boost::uuids::random_generator()();
        std::copy(u.begin(), u.end(), m_bytes.begin());
    }
}

Uuid::Uuid(const char* text) : m_bytes(parseUuid(text)) {}
Uuid::Uuid(const wchar_t* text) : m_bytes(parseUuid(text)) {}

// Takes over the bytes only; m_localOnly becomes false whatever other holds.
Uuid& Uuid::operator=(const Uuid& other) {
    m_bytes = other.m_bytes;
    m_localOnly = false;
    return *this;
}

Result Uuid::toString(char* buffer, std::size_t size) const {
    boost::uuids::uuid u;
    std::copy(m_bytes.begin(), m_bytes.end(), u.begin());
    const std::string text = boost::uuids::to_string(u);
    // The text has 36 characters, so the buffer needs 37 with the terminator.
    if (!buffer || size <= text.size()) {
        return InvalidArgument;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return Success;
}

Result Uuid::toString(wchar_t* buffer, std::size_t size) const {
    char narrow[37];
    const Result r = toString(narrow, sizeof narrow);
    // size counts wide characters, and 37 is again the least that fits.
    if (failed(r) || !buffer || size < sizeof narrow) {
        return failed(r) ? ConversionFailed : InvalidArgument;
    }
    for (std::size_t i = 0; i < sizeof narrow; ++i) {
        buffer[i] = static_cast<wchar_t>(narrow[i]);
    }
    return Success;
}

}  // namespace KV::OS
