#pragma once

#include <cstdint>

// The one definition of result codes (compound files, server objects) and
// the Win32 error numbers, with the values the Windows build reported, so
// that stored keys and messages built from them read the same on both
// systems. A negative result is a failure.
namespace platform {

using HRESULT = std::int32_t;

constexpr HRESULT makeResult(std::uint32_t value) { return static_cast<HRESULT>(value); }
constexpr bool succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool failed(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = makeResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = makeResult(0x80004002);
inline constexpr HRESULT E_POINTER = makeResult(0x80004003);
inline constexpr HRESULT E_FAIL = makeResult(0x80004005);
inline constexpr HRESULT E_ACCESSDENIED = makeResult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = makeResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = makeResult(0x80070057);

// Activation of server objects.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = makeResult(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = makeResult(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = makeResult(0x800401F8);
// The server faulted while it was asked for the object.
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = makeResult(0x80080005);

inline constexpr HRESULT STG_E_INVALIDFUNCTION = makeResult(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = makeResult(0x80030002);
inline constexpr HRESULT STG_E_PATHNOTFOUND = makeResult(0x80030003);
inline constexpr HRESULT STG_E_ACCESSDENIED = makeResult(0x80030005);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = makeResult(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = makeResult(0x80030009);
inline constexpr HRESULT STG_E_WRITEFAULT = makeResult(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = makeResult(0x8003001E);
inline constexpr HRESULT STG_E_SHAREVIOLATION = makeResult(0x80030020);
inline constexpr HRESULT STG_E_LOCKVIOLATION = makeResult(0x80030021);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = makeResult(0x80030050);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = makeResult(0x80030057);
inline constexpr HRESULT STG_E_MEDIUMFULL = makeResult(0x80030070);
inline constexpr HRESULT STG_E_INVALIDHEADER = makeResult(0x800300FB);
inline constexpr HRESULT STG_E_INVALIDNAME = makeResult(0x800300FC);
inline constexpr HRESULT STG_E_INVALIDFLAG = makeResult(0x800300FF);
inline constexpr HRESULT STG_E_CANTSAVE = makeResult(0x80030103);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = makeResult(0x80030109);
inline constexpr HRESULT STG_E_DOCFILETOOLARGE = makeResult(0x80030111);

// Win32 error numbers.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_OUTOFMEMORY = 14;
inline constexpr std::uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr std::uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr std::uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr std::uint32_t ERROR_HANDLE_DISK_FULL = 39;
inline constexpr std::uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_INVALID_NAME = 123;
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;

// The calling thread's last error, as the Win32 calls kept it.
std::uint32_t getLastError() noexcept;
void setLastError(std::uint32_t error) noexcept;

// The Win32 number of a POSIX errno value (ERROR_GEN_FAILURE for those
// without a counterpart).
std::uint32_t win32ErrorFromErrno(int errnoValue) noexcept;

// Sets the last error from errno; file operations of our own call it where the
// Windows call would have set it.
void setLastErrorFromErrno() noexcept;

}  // namespace platform
