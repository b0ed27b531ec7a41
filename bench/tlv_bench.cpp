// Throughput of saving a project-like document into bytes and opening it
// back from bytes (the work of saveAs/openAs without the disk), next to a
// plain memcpy of the same bytes; and the save of a project-shaped document
// as opened from its bytes and as built by hand, whose trees lie in memory
// differently (an arena in the order written, or scattered over the heap).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_Target.h"
#include "TlvProjectDocument.h"

namespace {

using namespace tlv;

// About 50 MB: arrays of records, each record a handful of small integer,
// double and text values (about 14 bytes per element on average).
Document makeDocument() {
    Document doc(Tag(type::Document, 1));
    const wchar_t* names[] = {L"Speed", L"Torque", L"Ramp", L"Limit", L"Offset", L"Gain"};
    std::uint32_t n = 0;
    for (std::uint32_t a = 0; a < 12; ++a) {
        auto arr = std::make_shared<Array>(Tag(type::Array, a + 1));
        for (std::uint32_t i = 0; i < 40'000; ++i, ++n) {
            auto rec = std::make_shared<Record>(Tag(type::Record, 1));
            rec->setUnsigned32(Tag(type::Unsigned32, 1), n);
            rec->setSigned32(Tag(type::Signed32, 2), -static_cast<std::int32_t>(n));
            rec->setUnsigned16(Tag(type::Unsigned16, 3), static_cast<std::uint16_t>(n));
            rec->setDouble(Tag(type::Double, 4), n * 0.25);
            rec->setWString(Tag(type::WString, 5), names[n % 6]);
            rec->setWString(Tag(type::WString, 6), std::to_wstring(n % 1000));
            rec->setUnsigned32(Tag(type::Unsigned32, 7), n * 3);
            arr->push_back(rec);
        }
        doc.setArray(arr);
    }
    return doc;
}

const std::vector<std::uint8_t>& fileBytes() {
    static const std::vector<std::uint8_t> bytes = makeDocument().toBytes();
    return bytes;
}

// Into a buffer that is reused, as a program saving repeatedly has it.
void BM_Save(benchmark::State& state) {
    Document doc(Tag(type::Document, 1));
    doc.fromBytes(fileBytes().data(), fileBytes().size());
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        Target target(out, doc.serializedSizeHint());
        std::uint32_t position = 0;
        doc.serialize(target, position);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes().size()));
}

// Into a fresh buffer each time, as one save does: includes the cost of new
// memory pages.
void BM_SaveFreshBuffer(benchmark::State& state) {
    Document doc(Tag(type::Document, 1));
    doc.fromBytes(fileBytes().data(), fileBytes().size());
    for (auto _ : state) {
        auto out = doc.toBytes();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes().size()));
}

// The project-shaped document of tlv_project_bench, about 55 MB.
Document makeProject() { return benchdoc::makeProjectDocument(38, 3'000); }

// A save of a document as an open leaves it, into a fresh buffer.
void BM_SaveOpenedProject(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = makeProject().toBytes();
    Document doc(Tag(type::Document, 1));
    doc.fromBytes(bytes.data(), bytes.size());
    for (auto _ : state) {
        auto out = doc.toBytes();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The same document built element by element, into a fresh buffer.
void BM_SaveBuiltProject(benchmark::State& state) {
    const Document doc = makeProject();
    // Saved once before, as the opened one was read: the save knows its size.
    const std::size_t size = doc.toBytes().size();
    for (auto _ : state) {
        auto out = doc.toBytes();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Open(benchmark::State& state) {
    const auto& bytes = fileBytes();
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        auto doc = std::make_unique<Document>(Tag(type::Document, 1));
        doc->fromBytes(bytes.data(), bytes.size());
        // The tree plus the file image the open reads from.
        peak = std::max(peak, mallinfo2().uordblks - before + bytes.size());
        benchmark::DoNotOptimize(doc->childCount());
        state.PauseTiming();  // releasing the tree is not part of opening
        doc.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["peak_x_file"] = static_cast<double>(peak) / static_cast<double>(bytes.size());
}

void BM_Memcpy(benchmark::State& state) {
    const auto& bytes = fileBytes();
    std::vector<std::uint8_t> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFreshBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOpenedProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBuiltProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

namespace {

// Console output plus each run's throughput as a ratio to memcpy's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                m_rates.emplace_back(run.benchmark_name(), it->second.value);
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        double memcpyRate = 0;
        for (const auto& [name, rate] : m_rates) {
            if (name.find("Memcpy") != std::string::npos) memcpyRate = rate;
        }
        for (const auto& [name, rate] : m_rates) {
            std::printf("%-22s %8.0f MB/s  %6.4f of memcpy\n", name.c_str(), rate / 1e6,
                        memcpyRate > 0 ? rate / memcpyRate : 0.0);
        }
    }

private:
    std::vector<std::pair<std::string, double>> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
