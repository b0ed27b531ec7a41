#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// A thin layer over threads, events, thread messages, tick counts, library
// loading and UUIDs, with one convention for results: the two top bits of a
// result give its severity.
namespace KV {

using Result = std::uint32_t;

inline constexpr Result Success = 0;
inline constexpr Result GeneralFailure = 0xE0000000;
inline constexpr Result InvalidArgument = 0xE0000001;
inline constexpr Result ConversionFailed = 0xE0000003;
inline constexpr Result SystemCallFailed = 0xE0000005;  // also: not allowed from this thread
inline constexpr Result AlreadyLoaded = 0xE0001001;
inline constexpr Result TimeOut = 0xE0001005;
inline constexpr Result InvalidState = 0xE0001006;
inline constexpr Result LoadFailed = 0xE0001007;

constexpr Result severity(Result code) { return code & 0xC0000000u; }
constexpr bool succeeded(Result code) { return severity(code) == 0; }
constexpr bool failed(Result code) { return severity(code) == 0xC0000000u; }

struct Exception {
    int code;
    const wchar_t* text;
};

namespace OS {

inline constexpr std::uint32_t Infinite = 0xFFFFFFFF;
inline constexpr std::uint32_t CreateSuspended = 0x4;
// Posted to a thread when it is asked to stop.
inline constexpr std::uint32_t StopMessage = 0x9968;
inline constexpr std::uint32_t QuitMessage = 0x0012;
inline constexpr std::uint32_t TimerMessage = 0x0113;
inline constexpr std::uint32_t MaxWaitObjects = 64;

// Something a thread can wait for: an event or a thread's end.
struct Waitable;
using Handle = std::shared_ptr<Waitable>;

class Event {
public:
    Event() = default;
    ~Event() { close(); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    Result Create(bool manualReset, bool initialState);
    Result Wait(std::uint32_t milliseconds);
    Result Signal();
    Result Reset();
    bool isSignalled() const;
    void close();
    const Handle& handle() const { return m_handle; }

private:
    Handle m_handle;  // empty when not created
};

class Thread {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The thread's work; its result is the thread's exit code. It is
    // expected to leave its message loop on StopMessage.
    virtual std::uint32_t run() = 0;

    // Starts the thread; without CreateSuspended it returns once the thread
    // runs. The stack size 0 takes the default.
    Result start(std::uint32_t creationFlags = 0, std::uint32_t stackSize = 0);
    // Posts StopMessage and releases the thread after run; when handleOut
    // is given, the thread's handle is handed over to it.
    Result requestStop(Handle* handleOut = nullptr);
    // requestStop, then waits up to milliseconds for the thread's end.
    Result stop(std::uint32_t milliseconds);
    Result suspend();
    Result resume();
    Result postMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

    std::uint32_t threadId() const { return m_threadId; }
    const Handle& handle() const { return m_handle; }
    void setAutoDelete(bool autoDelete) { m_autoDelete = autoDelete; }

private:
    static void* body(void* self);

    std::uint32_t m_threadId = 0;
    Handle m_handle;  // signalled when the thread has ended
    Event m_started;
    Event m_stop;
    Event m_resume;  // released by resume when started suspended
    bool m_autoDelete = false;
};

// Recursive, like the system's critical sections.
class CriticalSection {
public:
    void initialise();
    void destroy();
    bool enter();
    bool leave();

private:
    std::unique_ptr<std::recursive_mutex> m_mutex;
};

void setLastError(std::uint32_t code);
std::uint32_t getLastError();

// Milliseconds of a 32-bit tick count that wraps around.
std::uint32_t tickCount();
std::uint32_t tickDifference(std::uint32_t start, std::uint32_t end);
std::uint32_t elapsedSince(std::uint32_t start);
void yield();
void sleep(std::uint32_t milliseconds);

// Waits until one of count handles is signalled; its index goes to index.
Result waitForAny(const Handle* handles, std::uint32_t count, std::uint32_t milliseconds,
                  std::uint32_t* index = nullptr);
Result waitForAny(const Event* const* events, std::uint32_t count, std::uint32_t milliseconds,
                  std::uint32_t* index = nullptr);

// Posts to the message queue of a thread; false when it has none.
bool postThreadMessage(std::uint32_t threadId, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
std::uint32_t currentThreadId();
// Takes the next message of the calling thread's queue, waiting for it;
// QuitMessage gives SystemCallFailed.
Result getMessage(std::uint32_t* msg, std::uintptr_t* wParam, std::intptr_t* lParam);
// Drops messages up to 0x8000 until one above arrives or the time is up.
Result waitForMessage(std::uint32_t* msg, std::uint32_t milliseconds);

class Library {
public:
    Library() = default;
    ~Library() { unload(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    Result load(const std::wstring& path);
    void unload();
    void* getProcAddress(const char* name) const;

private:
    void* m_module = nullptr;
};

bool fileExists(const wchar_t* path);
// Appends one backslash; the caller provides room for it.
void appendBackslash(wchar_t* text);
bool isAbsolutePath(const wchar_t* text);

class Uuid {
public:
    // 1 creates a new UUID, anything else gives the nil UUID.
    explicit Uuid(int create = 0);
    // Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; throws KV::Exception
    // {InvalidArgument, L""} otherwise.
    explicit Uuid(const char* text);
    explicit Uuid(const wchar_t* text);
    Uuid(const Uuid& other) : m_bytes(other.m_bytes) {}
    Uuid& operator=(const Uuid& other);

    // The lower-case text and its NUL; InvalidArgument for a missing or too
    // small buffer.
    Result toString(char* buffer, std::size_t size) const;
    Result toString(wchar_t* buffer, std::size_t size) const;
    bool operator==(const Uuid& other) const { return m_bytes == other.m_bytes; }
    bool localOnly() const { return m_localOnly; }
    const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }

private:
    std::array<std::uint8_t, 16> m_bytes{};
    bool m_localOnly = false;
};

}  // namespace OS
}  // namespace KV
