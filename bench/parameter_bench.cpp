// A drive of 2,000 parameters x 4 setups plus factory values: saved into a
// project file and opened back through the parameter model, next to the TLV
// core's own save and open of the same bytes, in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "parameters/Parameter.h"
#include "parameters/PropertyDoubleValue.h"
#include "parameters/PropertyEnumeratedStringValue.h"
#include "parameters/PropertyIntValue.h"
#include "parameters/PropertyStringValue.h"
#include "parameters/PropertyUnsignedIntValue.h"
#include "parameters/ValueContext.h"
#include "parameters/tests/FakePersona.h"
#include "platform/Locale.h"

namespace {

constexpr int Parameters = 2000;
constexpr std::uint32_t Revision = 88;
constexpr int Rounds = 15;

// A realistic mix: mostly integers, then reals, choices, unsigned and texts.
std::unique_ptr<IPropertyValue> valueFor(int i) {
    // Of 2,000 parameters this gives 800 integers, 400 reals, 400 choices, 200 unsigned values and
    // 200 texts.
    switch (i % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
            return std::make_unique<CPropertyIntValue>(0, i % 500, -1000, 1000, 0);
        case 4:
        case 5:
            return std::make_unique<CPropertyDoubleValue>(2, (i % 300) * 0.01, 0.01, -100.0, 100.0, true);
        case 6:
        case 7: {
            // The selected number i % 3 stays within 0 to 2, the numbers of the three items added
            // below.
            auto choice = std::make_unique<CPropertyEnumeratedStringValue>(0, 0, i % 3, 2);
            choice->addItem("Aus", 0);
            choice->addItem("Ein", 1);
            choice->addItem("Auto", 2);
            return choice;
        }
        case 8:
            // The cast comes before the multiplication, so the product is formed in 32-bit
            // unsigned arithmetic; the largest, for i = 1998, is 1,998,000.
            return std::make_unique<CPropertyUnsignedIntValue>(static_cast<std::uint32_t>(i) * 1000u, 0u,
                                                               0xFFFFFFFFu, 0);
        default:
            return std::make_unique<CPropertyStringValue>("Antrieb " + std::to_string(i));
    }
}

// Builds the parameters in index order, with IDs 100 to 2099. That order matters later: the save
// writes them in sequence and the open matches record i to drive[i]. The persona is passed by
// address, and main declares it before the drive so that it is destroyed after it.
std::vector<std::shared_ptr<CParameter>> makeDrive(IPersonaServices& persona) {
    std::vector<std::shared_ptr<CParameter>> drive;
    for (int i = 0; i < Parameters; ++i) {
        auto p = std::make_shared<CParameter>(1, &persona);
        p->setID(CParameterID(100 + i, "", -1));
        const auto value = valueFor(i);
        // Each property receives its own clone, five per parameter with the four setups; the
        // original is dropped at the end of the iteration.
        p->addProperty(value->clone(), property_name::FactorySetup, 0, false);
        p->addIntProperty(0, property_name::FactoryDefaultRead, 0);
        for (int n = 1; n <= 4; ++n) {
            p->addProperty(value->clone(), CEnumeratedString(n), 1, true);
        }
        drive.push_back(std::move(p));
    }
    return drive;
}

// The best of several rounds, in seconds; 'prepare' runs untimed before each.
double best(const std::function<void()>& work, const std::function<void()>& prepare = [] {}) {
    double fastest = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

}  // namespace

int main() {
    parameters::installProgramLocale(*platform::namedLocale("english"));
    paramtest::FakePersona persona;
    const auto drive = makeDrive(persona);

    std::string pattern = (std::filesystem::temp_directory_path() / "kvbench-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const std::wstring modelFile = (folder / "model.tsl").wstring();
    const std::wstring coreFile = (folder / "core.tsl").wstring();

    // The saved document outlives the timing, as it does in the program: its
    // release is no part of saving.
    std::unique_ptr<projectfile::Writer> kept;
    // The timed work covers serializing every parameter, building the device record and writing
    // the file. The prepare step frees the previous round's writer before the clock starts;
    // otherwise the assignment to kept would destroy it inside the measurement. The last round's
    // file stays on disk as input for the steps below.
    const double modelSave = best(
        [&] {
        kept = std::make_unique<projectfile::Writer>(Revision, nullptr);
        projectfile::Writer& writer = *kept;
        auto device = std::make_shared<tlv::Record>(projectfile::DEVICE_RECORD);
        auto array = std::make_shared<tlv::Array>(projectfile::PARAMETER_ARRAY);
        for (const auto& p : drive) {
            array->push_back(p->serialize(Revision));
        }
        device->setArray(array);
        writer.insertDevice(device, 0);
        writer.save(modelFile);
        },
        [&] { kept.reset(); });

    tlv::Document same(tlv::Tag(tlv::type::Document, 0));
    // Opened once outside the timing, so the core's figure contains saveAs alone. This needs the
    // model file from the save above, and the saveAs rounds in turn leave the core file that the
    // last measurement opens.
    same.openAs(modelFile);
    const double coreSave = best([&] { same.saveAs(coreFile); });

    // Every round reads the file afresh but deserializes into the same parameter objects, so their
    // creation is not counted. Unlike in the save, the reader is local to the work, and its
    // destruction is part of the time.
    const double modelOpen = best([&] {
        projectfile::Reader reader(modelFile, nullptr);
        const projectfile::ReaderWithDeviceInfo withDevice{0, reader};
        // Record 0 is the one device inserted by the save. Its array was written from this same
        // drive, so the index i is valid for both.
        const auto array = reader.getDevices()->getRecord(0)->getSubArray(projectfile::PARAMETER_ARRAY);
        for (std::uint32_t i = 0; i < array->size(); ++i) {
            drive[i]->deserialize(array->getRecord(i), withDevice);
        }
    });
    // Constructing and destroying the document fall inside the timing here too, which keeps it
    // comparable with the reader above.
    const double coreOpen = best([&] {
        tlv::Document document(tlv::Tag(tlv::type::Document, 0));
        document.openAs(coreFile);
    });

    // The size has to be taken before the folder is removed.
    const auto bytes = std::filesystem::file_size(folder / "model.tsl");
    std::filesystem::remove_all(folder);
    std::printf("%d parameters x 4 setups, %ju bytes, best of %d rounds\n", Parameters,
                static_cast<std::uintmax_t>(bytes), Rounds);
    // Times are kept in seconds: 0.010 s prints as 10.00 ms and, over 2,000 parameters, 5.00 us
    // each. A ratio above 1 is what the parameter model costs beyond the TLV core.
    std::printf("save: model %.2f ms (%.2f us/parameter), TLV core %.2f ms, ratio %.2f\n", modelSave * 1e3,
                modelSave * 1e6 / Parameters, coreSave * 1e3, modelSave / coreSave);
    std::printf("open: model %.2f ms (%.2f us/parameter), TLV core %.2f ms, ratio %.2f\n", modelOpen * 1e3,
                modelOpen * 1e6 / Parameters, coreOpen * 1e3, modelOpen / coreOpen);
    return 0;
}
