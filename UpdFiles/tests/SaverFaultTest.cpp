/*
 * Puts each way of saving into a table of Saver entries and runs it while one chosen file-system
 * call fails. For each operation the inner loop fails the first call, then the second, and so on,
 * until a save finishes without reaching the failing call. A ScopedFileSystem puts the fault in
 * place for the save alone, so preparing and checking work on the real file system. What save()
 * reports then decides whether newThere() or oldKept() has to hold.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TLV/TLV_Document.h"
#include "TLV/TLV_Error.h"
#include "UpdFiles/PatchFile.h"
#include "common/FileHelper.h"
#include "common/Gzip.h"
#include "common/Logger.h"
#include "common/RunTempFolder.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "testsupport/TestSupport.h"

// Every saver under every failing file-system step: a reported failure
// leaves the old file byte for byte, a reported success leaves the new
// content, and no temporary file is ever left behind.

namespace fs = std::filesystem;
using platform::FailingFileSystem;

namespace {

std::string slurp(const fs::path& p) {
    std::vector<std::uint8_t> bytes;
    platform::readFile(p, bytes);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void spit(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the content is complete
    // before the saver starts.
    std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    // Searches subfolders as well, because packages are staged in a folder of their own below the
    // test folder. The part ".~" in a file name marks a temporary file.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().filename().string().find(".~") != std::string::npos) found.push_back(e.path().string());
    }
    return found;
}

void putU32(upd_files::Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putString(upd_files::Bytes& b, const std::string& s) {
    putU32(b, static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

struct PackagedFile {
    std::string name;
    std::uint32_t type;
    std::string data;
};

// Revision 1 and an empty version text for every file. The additional string that types 32 to 34
// carry is not written, so only other types can be packed here.
upd_files::Bytes packageOf(const std::vector<PackagedFile>& files) {
    upd_files::Bytes bytes;
    putString(bytes, "filesfromcustomer");
    for (const PackagedFile& file : files) {
        putString(bytes, file.name);
        putU32(bytes, 1);
        putString(bytes, "");
        putU32(bytes, file.type);
        putString(bytes, file.data);
    }
    return bytes;
}

// Two plain files (type 7) in one package.
upd_files::Bytes twoFiles(const std::string& a, const std::string& b) {
    return packageOf({{"a.txt", 7, a}, {"b.txt", 7, b}});
}

// One row of the table. The callbacks run in the order prepare, save, then one of the two checks,
// and prepare has to restore the old state completely because it runs again for each failing call.
struct Saver {
    const char* name;
    std::function<void()> prepare;   // lays down the old state
    std::function<bool()> save;      // true when the save reports success
    std::function<bool()> oldKept;   // the old state is there, unchanged
    std::function<bool()> newThere;  // the new content is in place
    bool renamesOnly = false;        // the only step that goes through the seam
    bool makesFolders = false;       // its first step makes a folder through the seam
};

class SaverFaults : public ::testing::Test {
protected:
    testing_support::TempSettings settings;
    testing_support::TempFolder folder;
};

}  // namespace

TEST_F(SaverFaults, EverySaverUnderEveryFailingStep) {
    const fs::path dir = folder.path();
    const std::string old = "old content";

    const fs::path tlvFile = dir / "doc.tsl";
    tlv::Document document(tlv::Tag(tlv::type::Document, 1));
    // Gives the document some content, so the saved bytes hold more than the bare root.
    document.setUnsigned32(tlv::Tag(tlv::type::Unsigned32, 2), 76);

    const fs::path oldProject = dir / "old.prj";
    std::shared_ptr<platform::LockBytes> lockBytes;
    std::shared_ptr<platform::Storage> storage;
    CFileHelper::createMemoryStorage(lockBytes, storage);
    std::shared_ptr<platform::Stream> stream;
    ASSERT_EQ(storage->createStream("Version", platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE |
                                                   platform::STGM_CREATE,
                                    stream),
              platform::S_OK);
    std::vector<std::uint8_t> compound;
    ASSERT_EQ(lockBytes->contents(compound), platform::S_OK);
    // The file written by saveMemoryStorage is compared with these bytes one for one, so the
    // compression level here has to give the same output as the saver's own.
    const auto packedProject = gzip::compress(compound, 9);

    const fs::path plainFile = dir / "plain.bin";
    const std::vector<std::uint8_t> plainBytes(100'000, 'p');

    using namespace platform::registry;
    const fs::path store = storeFile(Root::CurrentUser);
    Key key;

    // A package is staged in a folder just made, which its caller drops
    // when the package fails.
    const testing_support::ScopedEnv tmpdir("TMPDIR", dir.string());
    // Declared after the TMPDIR override, so the last staging folder is removed before the
    // variable is restored and the test folder goes.
    std::unique_ptr<RunTempFolder> staging;
    fs::path work;
    upd_files::Config config{"", (dir / "Common Files").string()};
    const auto makeStaging = [&] {
        // The new folder is made before the assignment drops the previous one, so the two can
        // never share a path. A leftover of the previous round cannot be mistaken for this round's
        // result.
        staging = RunTempFolder::make();
        ASSERT_TRUE(staging);
        config.tempDirectory = staging->path();
        work = staging->path();
    };
    const auto stage = [&](const upd_files::Bytes& package) {
        try {
            upd_files::unpackPatch(config, package);
            return true;
        } catch (const upd_files::PatchFailed&) {
            // Drops the folder as a caller does after a failed package. For staging, the old state
            // is that no folder exists, which is what oldKept() checks.
            staging.reset();
            return false;
        }
    };

    const fs::path log = dir / "trace.log";
    // Ten bytes short of the limit. The 16 bytes of pastLimit take the log six bytes over it, so a
    // single write sets off the roll-over.
    const std::string fullLog(KV::Log::RollingOutputToFile::SizeLimit - 10, 'x');
    const std::string pastLimit = "past the limit\r\n";
    const auto endsWithPastLimit = [&](const std::string& text) {
        // The first character other than 'x' must stand exactly where the filler ends, which shows
        // that no byte was lost, doubled or overwritten between the filler and the new line.
        return text.size() == fullLog.size() + pastLimit.size() && text.ends_with(pastLimit) &&
               text.find_first_not_of('x') == fullLog.size();
    };

    // Each save callback turns its saver's own way of reporting failure into a bool: an exception
    // type, a return value or a status. Other exceptions are not caught and fail the test. The
    // staging rows compare whole files, while the registry row looks for the new value's line
    // only, so other text in the store does not matter there.
    const Saver savers[] = {
        {"TLV saveAs", [&] { spit(tlvFile, old); },
         [&] {
             try {
                 document.saveAs(tlvFile.wstring());
                 return true;
             } catch (const tlv::Error&) {
                 return false;
             }
         },
         [&] { return slurp(tlvFile) == old; },
         [&] {
             const auto bytes = document.toBytes();
             return slurp(tlvFile) == std::string(bytes.begin(), bytes.end());
         }},
        {"saveMemoryStorage", [&] { spit(oldProject, old); },
         [&] {
             try {
                 CFileHelper::saveMemoryStorage(oldProject.string(), lockBytes);
                 return true;
             } catch (const std::runtime_error&) {
                 return false;
             }
         },
         [&] { return slurp(oldProject) == old; },
         [&] { return slurp(oldProject) == std::string(packedProject.begin(), packedProject.end()); }},
        {"CFileHelper::writeFile", [&] { spit(plainFile, old); },
         [&] { return CFileHelper::writeFile(plainFile.string(), plainBytes); },
         [&] { return slurp(plainFile) == old; },
         [&] { return slurp(plainFile) == std::string(plainBytes.begin(), plainBytes.end()); }},
        {"registry",
         [&] {
             // The store is replaced behind the registry's back, so the key is opened again
             // afterwards.
             fs::remove(store);
             spit(store, "[Software\\Tool]\n\"v\"=\"old\"\n");
             ASSERT_EQ(openKey(Key::root(Root::CurrentUser), "Software\\Tool", key), Status::Ok);
         },
         [&] { return setString(key, "v", "new") == Status::Ok; },
         [&] { return slurp(store) == "[Software\\Tool]\n\"v\"=\"old\"\n"; },
         [&] { return slurp(store).find("\"v\"=\"new\"\n") != std::string::npos; }},
        {"update staging", makeStaging, [&] { return stage(twoFiles("new a", "new b")); },
         [&] { return !fs::exists(work); },
         [&] { return slurp(work / "a.txt") == "new a" && slurp(work / "b.txt") == "new b"; }},
        {"update staging into a folder", makeStaging,
         [&] { return stage(packageOf({{"tool.ini", 20, "new tool"}})); }, [&] { return !fs::exists(work); },
         [&] { return slurp(work / "ToolConf" / "tool.ini") == "new tool"; }, false, true},
        {"log roll-over",
         [&] {
             // Closed first, since the log may still be open from the previous round. Rolled files
             // are removed too: an old trace.log.1 would otherwise pass for the result of this
             // round.
             KV::Log::RollingOutputToFile::close();
             for (const auto& e : fs::directory_iterator(dir)) {
                 if (e.path().filename().string().starts_with("trace.log")) fs::remove(e.path());
             }
             spit(log, fullLog);
             KV::Log::RollingOutputToFile::open(log.wstring());
         },
         [&] {
             KV::Log::RollingOutputToFile::write(pastLimit);
             KV::Log::RollingOutputToFile::close();
             // The write returns nothing to go by, so success is read from the file: after a
             // completed roll-over the log is new and empty.
             return fs::file_size(log) == 0;
         },
         // The log is never emptied before it moved; it goes on at its end.
         [&] { return endsWithPastLimit(slurp(log).substr(0, fullLog.size() + pastLimit.size())); },
         [&] {
             // After a roll-over the full text, with the line that went past the limit, is found
             // under the name with ".1" added.
             const std::string moved = slurp(fs::path(log.string() + ".1"));
             return moved.size() == fullLog.size() + pastLimit.size() && endsWithPastLimit(moved) &&
                    fs::file_size(log) == 0;
         },
         true},
    };

    const FailingFileSystem::Op ops[] = {FailingFileSystem::Op::Open,   FailingFileSystem::Op::Read,
                                         FailingFileSystem::Op::Write,  FailingFileSystem::Op::Fsync,
                                         FailingFileSystem::Op::Rename, FailingFileSystem::Op::Close,
                                         FailingFileSystem::Op::Lock,   FailingFileSystem::Op::Mkdir};
    // Where the file system refuses every lock (a network mount without its
    // lock service), each saver saves what it saves with locks, unmarked,
    // and leaves nothing behind.
    for (const Saver& saver : savers) {
        SCOPED_TRACE(testing::Message() << saver.name << ", lock refused");
        saver.prepare();
        // Refuses every lock and not just one, so a second attempt does not help. The save must
        // still succeed, unlike in the loop below, where a failure is allowed if the old state
        // survives.
        FailingFileSystem refusing(FailingFileSystem::Op::Lock, FailingFileSystem::EveryCall, ENOLCK);
        bool ok = false;
        {
            platform::ScopedFileSystem scope(refusing);
            ok = saver.save();
        }
        EXPECT_TRUE(ok);
        EXPECT_TRUE(saver.newThere());
        EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir).front();
    }
    for (const Saver& saver : savers) {
        for (const auto op : ops) {
            // Other operations would never reach the fault for this saver, so those rounds would
            // prove nothing.
            if (saver.renamesOnly && op != FailingFileSystem::Op::Rename) {
                continue;
            }
            // Finds the number of calls by trying. If a save writes twice, n = 1 and n = 2 hit a
            // write, and n = 3 is never reached, so the save succeeds and the loop ends. The bound
            // stops a saver that keeps reaching its fault.
            for (int n = 1; n < 100; ++n) {
                SCOPED_TRACE(testing::Message() << saver.name << ", op " << static_cast<int>(op) << ", call " << n);
                // Runs before the fault is in place, so its own file operations are neither
                // counted nor failed.
                saver.prepare();
                FailingFileSystem failing(op, n, EIO);
                bool ok = false;
                {
                    platform::ScopedFileSystem scope(failing);
                    ok = saver.save();
                }
                EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir).front();
                // Without this check, a folder made by other means would end the loop at n = 1
                // with no fault injected, and the case would pass untested.
                if (op == FailingFileSystem::Op::Mkdir && saver.makesFolders && n == 1) {
                    EXPECT_TRUE(failing.fired()) << "a folder made around the seam";
                }
                // A save may succeed although the fault was hit, if the saver can do without that
                // call. What counts is that its report matches the state on disk.
                if (ok) {
                    EXPECT_TRUE(saver.newThere());
                } else {
                    EXPECT_TRUE(failing.fired()) << "a failure without a fault";
                    EXPECT_TRUE(saver.oldKept());
                }
                // The fault was not reached, so the save ran undisturbed and has no reason to
                // fail. Higher values of n would only repeat this round.
                if (!failing.fired()) {
                    EXPECT_TRUE(ok);
                    break;
                }
            }
        }
    }
}
