// Open and save of a project-shaped document, each next to a baseline run on
// the same bytes in the same process, printed as ratios (the machine is
// shared, so only ratios compare between runs):
//   memcpy          copy of the file image into fresh memory
//   header walk     visits every element by its header, allocates nothing
//   flat-arena walk builds one node per element in a single allocation
//   linear writer   writes the bytes back from that flat arena
// Open is timed together with the release of the tree; memory is the peak
// RSS of a child process that opens the file (the file image itself is
// resident before and not counted). Freed heap memory stays with the
// process, so every timed figure, baseline or library, runs on memory
// already faulted in by its earlier repetitions (best of them is shown);
// otherwise a baseline's large buffer would take fresh pages or reuse the
// heap left by building the document, depending on what ran before.
//
// Usage: tlv_project_bench [devices] [repetitions]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TLV/TLV_Document.h"
#include "TlvProjectDocument.h"

namespace {

using namespace tlv;
using Clock = std::chrono::steady_clock;
using benchdoc::makeProjectDocument;

std::uint32_t le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool isContainer(std::uint32_t tag) {
    const std::uint32_t t = tag >> 24;
    return t >= 1 && t <= 3;
}

// ---- baselines --------------------------------------------------------------

std::uint64_t headerWalk(const std::uint8_t* data, std::uint32_t begin, std::uint32_t end) {
    std::uint64_t n = 0;
    for (std::uint32_t pos = begin; pos + 8 <= end;) {
        const std::uint32_t tag = le32(data + pos);
        const std::uint32_t length = le32(data + pos + 4);
        ++n;
        if (isContainer(tag)) {
            n += headerWalk(data, pos + 8, pos + 8 + length);
        }
        pos += 8 + length;
    }
    return n;
}

// One node per element: values inline, containers as first child and the
// count, siblings following each other by next.
struct Node {
    std::uint32_t tag;
    std::uint32_t length;
    std::uint64_t value;  // value bytes, or the offset of longer ones
    std::uint32_t firstChild;
    std::uint32_t next;
};

class FlatArena {
public:
    explicit FlatArena(const std::vector<std::uint8_t>& bytes) : m_data(bytes.data()) {
        m_nodes.reserve(bytes.size() / 8);
        build(0, static_cast<std::uint32_t>(bytes.size()));
    }
    const std::vector<Node>& nodes() const { return m_nodes; }

private:
    std::uint32_t build(std::uint32_t begin, std::uint32_t end) {
        std::uint32_t first = UINT32_MAX;
        std::uint32_t previous = UINT32_MAX;
        for (std::uint32_t pos = begin; pos + 8 <= end;) {
            const std::uint32_t index = static_cast<std::uint32_t>(m_nodes.size());
            Node& node = m_nodes.emplace_back();
            node.tag = le32(m_data + pos);
            node.length = le32(m_data + pos + 4);
            node.next = UINT32_MAX;
            node.firstChild = UINT32_MAX;
            if (isContainer(node.tag)) {
                const std::uint32_t child = build(pos + 8, pos + 8 + node.length);
                m_nodes[index].firstChild = child;
            } else if (node.length <= 8) {
                node.value = 0;
                std::memcpy(&node.value, m_data + pos + 8, node.length);
            } else {
                node.value = pos + 8;
            }
            if (previous == UINT32_MAX) {
                first = index;
            } else {
                m_nodes[previous].next = index;
            }
            previous = index;
            pos += 8 + m_nodes[index].length;
        }
        return first;
    }

    const std::uint8_t* m_data;
    std::vector<Node> m_nodes;
};

// Writes the arena back, patching each container's LENGTH after its children.
class LinearWriter {
public:
    LinearWriter(const FlatArena& arena, const std::uint8_t* source) : m_nodes(arena.nodes()), m_source(source) {}

    std::size_t write(std::uint8_t* out) {
        m_out = out;
        m_pos = 0;
        writeList(0);
        return m_pos;
    }

private:
    void writeList(std::uint32_t index) {
        for (; index != UINT32_MAX; index = m_nodes[index].next) {
            const Node& node = m_nodes[index];
            std::memcpy(m_out + m_pos, &node.tag, 4);
            const std::size_t lengthAt = m_pos + 4;
            m_pos += 8;
            std::uint32_t length = node.length;
            if (isContainer(node.tag)) {
                const std::size_t start = m_pos;
                writeList(node.firstChild);
                length = static_cast<std::uint32_t>(m_pos - start);
            } else if (length <= 8) {
                std::memcpy(m_out + m_pos, &node.value, length);
                m_pos += length;
            } else {
                std::memcpy(m_out + m_pos, m_source + node.value, length);
                m_pos += length;
            }
            std::memcpy(m_out + lengthAt, &length, 4);
        }
    }

    const std::vector<Node>& m_nodes;
    const std::uint8_t* m_source;
    std::uint8_t* m_out = nullptr;
    std::size_t m_pos = 0;
};

// ---- measuring --------------------------------------------------------------

struct Timing {
    double best;
    double median;
};

Timing timeIt(int repetitions, const std::function<void()>& work) {
    std::vector<double> seconds;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return {seconds.front(), seconds[seconds.size() / 2]};
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0) {
            return std::atol(line.c_str() + n + 1);
        }
    }
    return -1;
}

struct Memory {
    double peakBytes;  // highest RSS during the work, above the RSS before it
    double heldBytes;  // RSS while the result is still held
};

// Runs work in a child process so that neither the heap of earlier runs nor
// pages given back late distort the figure.
Memory measureRss(const std::function<void()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::malloc_trim(0);  // the parent's free heap would hide what work takes
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";  // resets the high-water mark to the current RSS
        }
        const long before = statusKb("VmRSS:");
        work();
        Memory m{1024.0 * static_cast<double>(statusKb("VmHWM:") - before), 0};
        const ssize_t written = ::write(fds[1], &m, sizeof m);
        ::_exit(written == sizeof m ? 0 : 1);
    }
    ::close(fds[1]);
    Memory m{-1, -1};
    if (::read(fds[0], &m, sizeof m) != sizeof m) {
        std::fprintf(stderr, "memory measurement failed\n");
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return m;
}

void print(const char* what, Timing t, Timing baseline, const char* baselineName) {
    std::printf("  %-34s best %8.2f ms  median %8.2f ms   %6.3f of %s\n", what, t.best * 1e3, t.median * 1e3,
                baseline.best / t.best, baselineName);
}

// A document of `records` records, each with `children` Unsigned32 children
// in ascending or descending tag order.
std::vector<std::uint8_t> orderedRecords(std::uint32_t records, std::uint32_t children, bool descending) {
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint32_t v) {
        out.resize(out.size() + 4);
        std::memcpy(out.data() + out.size() - 4, &v, 4);
    };
    const std::uint32_t recordLength = children * 12;
    put(type::Document | 1);
    put(records * (8 + recordLength));
    for (std::uint32_t r = 0; r < records; ++r) {
        put(type::Record | (r + 1));
        put(recordLength);
        for (std::uint32_t c = 0; c < children; ++c) {
            put(type::Unsigned32 | (descending ? children - c : c + 1));
            put(4);
            put(c);
        }
    }
    return out;
}

double nsPerChildOpening(std::uint32_t children, bool descending, int repetitions) {
    const std::uint32_t records = std::max<std::uint32_t>(1, 1'000'000 / children);
    const std::vector<std::uint8_t> bytes = orderedRecords(records, children, descending);
    const Timing t = timeIt(repetitions, [&] {
        auto doc = std::make_unique<Document>(Tag(type::Document, 1));
        doc->fromBytes(bytes.data(), bytes.size());
    });
    return t.best * 1e9 / (double{1} * records * children);
}

}  // namespace

int main(int argc, char** argv) {
    ::mallopt(M_MMAP_MAX, 0);
    ::mallopt(M_TRIM_THRESHOLD, -1);
    const std::uint32_t devices = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 38;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 7;

    const std::vector<std::uint8_t> bytes = makeProjectDocument(devices, 3'000).toBytes();
    const std::uint64_t elements = headerWalk(bytes.data(), 0, static_cast<std::uint32_t>(bytes.size()));
    std::printf("project-shaped document: %u devices x 3000 parameters, %.1f MB, %.2f M elements\n", devices,
                static_cast<double>(bytes.size()) / 1e6, static_cast<double>(elements) / 1e6);

    // Baselines.
    const Timing memcpyTime = timeIt(repetitions, [&] {
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        asm volatile("" : : "r"(copy.get()) : "memory");
    });
    std::uint64_t sink = 0;
    const Timing walkTime =
        timeIt(repetitions, [&] { sink += headerWalk(bytes.data(), 0, static_cast<std::uint32_t>(bytes.size())); });
    const Timing arenaTime = timeIt(repetitions, [&] {
        FlatArena arena(bytes);
        sink += arena.nodes().size();
    });
    const FlatArena arena(bytes);
    LinearWriter writer(arena, bytes.data());
    const Timing writerTime = timeIt(repetitions, [&] {
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bytes.size()]);
        sink += writer.write(out.get());
        asm volatile("" : : "r"(out.get()) : "memory");
    });

    // The library.
    const Timing openTime = timeIt(repetitions, [&] {
        auto doc = std::make_unique<Document>(Tag(type::Document, 1));
        doc->fromBytes(bytes.data(), bytes.size());
        sink += doc->children().size();
    });
    Document opened(Tag(type::Document, 1));
    opened.fromBytes(bytes.data(), bytes.size());
    const Timing saveTime = timeIt(repetitions, [&] {
        const std::vector<std::uint8_t> out = opened.toBytes();
        sink += out.size();
    });
    if (opened.toBytes() != bytes) {
        std::fprintf(stderr, "save does not reproduce the file\n");
        return 1;
    }

    std::printf("baselines:\n");
    print("memcpy (fresh buffer)", memcpyTime, memcpyTime, "memcpy");
    print("header walk", walkTime, memcpyTime, "memcpy");
    print("flat-arena walk (+release)", arenaTime, memcpyTime, "memcpy");
    print("linear writer (fresh buffer)", writerTime, memcpyTime, "memcpy");
    std::printf("library:\n");
    print("open (+release)", openTime, arenaTime, "flat-arena walk");
    print("open (+release)", openTime, walkTime, "header walk");
    print("open (+release)", openTime, memcpyTime, "memcpy");
    std::printf("  %-34s %6.2f x best\n", "open median", openTime.median / openTime.best);
    print("save (fresh buffer)", saveTime, writerTime, "linear writer");
    print("save (fresh buffer)", saveTime, memcpyTime, "memcpy");

    const double file = static_cast<double>(bytes.size());
    const Memory arenaMemory = measureRss([&] {
        FlatArena held(bytes);
        sink += held.nodes().size();
    });
    const Memory openMemory = measureRss([&] {
        Document doc(Tag(type::Document, 1));
        doc.fromBytes(bytes.data(), bytes.size());
        sink += doc.children().size();
    });
    std::printf("memory (peak RSS above the resident file image):\n");
    std::printf("  %-34s %6.2f x file size\n", "flat arena", arenaMemory.peakBytes / file);
    std::printf("  %-34s %6.2f x file size (%.1f bytes per element)\n", "opened tree", openMemory.peakBytes / file,
                openMemory.peakBytes / static_cast<double>(elements));

    std::printf("records with children out of order (ns per child, best of %d):\n", repetitions);
    for (std::uint32_t children : {250u, 4000u}) {
        const double ascending = nsPerChildOpening(children, false, repetitions);
        const double descending = nsPerChildOpening(children, true, repetitions);
        std::printf("  %4u children: ascending %7.1f  descending %7.1f  ratio %5.2f\n", children, ascending,
                    descending, descending / ascending);
    }
    return sink == 0 ? 1 : 0;
}
