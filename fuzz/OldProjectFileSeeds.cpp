// Writes the seeds of the old project file fuzzer into the folder given
// (common/tests/data/old-project-fuzz-corpus); the files are kept in the
// repository and replayed by the regular tests.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "common/FileHelper.h"
#include "common/FileStorage.h"
#include "common/Gzip.h"
#include "common/State.h"
#include "platform/CompoundFile.h"
#include "platform/tests/CompoundFileBytes.h"

namespace {

constexpr std::uint32_t Create = platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE;

// Creates the stream and writes the text without a closing NUL. The || keeps the order: write is
// reached only once createStream has succeeded and set the stream. Either failure throws with the
// stream's name.
void putStream(platform::Storage& storage, const std::string& name, const std::string& text) {
    std::shared_ptr<platform::Stream> stream;
    std::uint32_t written = 0;
    if (storage.createStream(name, Create, stream) != platform::S_OK ||
        stream->write(text.data(), static_cast<std::uint32_t>(text.size()), &written) != platform::S_OK) {
        throw std::runtime_error("cannot write " + name);
    }
}

// Throws on failure, so callers may dereference the result at once, as oldProject does when it
// nests two calls.
std::shared_ptr<platform::Storage> putStorage(platform::Storage& parent, const std::string& name) {
    std::shared_ptr<platform::Storage> storage;
    if (parent.createStorage(name, Create, storage) != platform::S_OK) {
        throw std::runtime_error("cannot create " + name);
    }
    return storage;
}

// Root with "Tree Storage" (two nested folders), "Version" and "Doc", the
// way an old project is laid out.
std::vector<std::uint8_t> oldProject() {
    std::shared_ptr<platform::LockBytes> lockBytes;
    std::shared_ptr<platform::Storage> root;
    CFileHelper::createMemoryStorage(lockBytes, root);
    // Only the handle to Folder0 is kept here; the one to "Tree Storage" is a temporary that ends
    // with this statement.
    auto top = putStorage(*putStorage(*root, "Tree Storage"), "Folder0");
    CStateBlock block;
    block.add("Name", "Drives");
    // The value holds a tab, the same character that ends the class name in the item stream, and a
    // two-byte UTF-8 letter, so the seed has both inside a text.
    block.add("Comment", "tab\tinside, \xC3\xA4");
    CState item;
    item << "CFolder" << '\t';
    // The item stream is the class name, a tab and then the block's own state. The same block is
    // written again below as Doc, there without a class name.
    block.write(item);
    putStream(*top, "item", item.str());
    putStream(*top, "index", "0");
    auto child = putStorage(*top, "Folder1");
    CFileStorage file("notes", "txt");
    file.setData({'h', 'e', 'l', 'l', 'o'});
    CState stored;
    stored << "CFileStorage" << '\t';
    // The classic locale keeps the seed's bytes the same whatever the machine's locale. The number
    // 75 also opens the Version stream below.
    file.getState(stored, std::locale::classic(), 75, nullptr);
    putStream(*child, "item", stored.str());
    putStream(*child, "index", "0");
    // Eight fields, each closed by a tab, the last one too.
    putStream(*root, "Version", "75\t2\tp\tw\t3\t1\t2\t255\t");
    CState doc;
    block.write(doc);
    putStream(*root, "Doc", doc.str());
    std::vector<std::uint8_t> bytes;
    // Taken last, since lockBytes is the memory under root and holds the whole project only after
    // the final putStream.
    lockBytes->contents(bytes);
    return bytes;
}

// Replaces a file of that name, so a second run renews the seeds; binary mode keeps the bytes as
// they are.
void save(const std::filesystem::path& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // Built before the first save: if a stream or storage cannot be made, the exception leaves
    // main with no seed written. The one project is then saved both compressed and plain.
    const auto project = oldProject();
    save(folder, "project.gz", gzip::compress(project, 9));
    save(folder, "project-plain.cf", project);
    std::shared_ptr<platform::LockBytes> lockBytes;
    std::shared_ptr<platform::Storage> root;
    CFileHelper::createMemoryStorage(lockBytes, root);
    // The bytes of a storage that nothing was put into, not a file of no bytes made by hand.
    std::vector<std::uint8_t> empty;
    lockBytes->contents(empty);
    save(folder, "empty.gz", gzip::compress(empty, 9));
    // A sibling chain one link deeper than libgsf's recursive reader is let go.
    save(folder, "deep-sibling-chain.gz",
         gzip::compress(testing_support::compoundFileWithStreams(platform::MaxDirectoryDepth,
                                                                 testing_support::SiblingLinks::Chain),
                        9));
    return 0;
}
