// Fuzzes the CLI's settings file reader and the editing path of `orvane settings --save`: the
// input's tail is written as a settings file and read; a record that reads is edited by the
// input's head (mode, softness, mask, animation as a user would type them), written with
// writeSettingsFile and read back. Each edit the CLI accepts must show in the record, and the
// file written must read back as exactly the record that was saved.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "finding.hpp"
#include "orvane/settings_record.hpp"
#include "orvanehost/pool.hpp"
#include "scratch_dir.hpp"

namespace cli = orvane::cli;

namespace {

using orvane::fuzz::finding;

void expectPath(const TxPrefs& prefs, const std::string& path, const char* which)
{
    const std::optional<std::string> stored = orvane::host::prefsPath(prefs);
    if (!stored || *stored != path)
        finding(std::string(which) + " path \"" + path + "\" accepted but the record names \"" +
                (stored ? *stored : std::string("(nothing)")) + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int edits = in.ConsumeIntegralInRange(0, 4);
    struct Edit {
        int kind;
        std::string text;
        int64_t number;
    };
    std::vector<Edit> plan;
    for (int i = 0; i < edits; ++i) {
        const int kind = in.ConsumeIntegralInRange(0, 3);
        std::string text = in.ConsumeRandomLengthString(80);
        const int64_t number = in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(-2, 102)
                                                : in.ConsumeIntegral<int64_t>();
        plan.push_back({kind, std::move(text), number});
    }
    const std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();

    const std::filesystem::path source = orvane::fuzz::scratchDir() / "in.settings";
    const std::filesystem::path saved = orvane::fuzz::scratchDir() / "out.settings";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }

    std::string error;
    std::optional<cli::SettingsRecord> record = cli::readSettingsFile(source, error);
    if (!record) {
        if (error.empty()) finding("a settings file was refused without a message");
        return 0;
    }
    if (file.size() != cli::kSettingsRecordSize || !record->initialised())
        finding("a file of " + std::to_string(file.size()) + " bytes without the magic was read");
    (void)cli::describeRecord(*record);

    for (const Edit& edit : plan) {
        error.clear();
        switch (edit.kind) {
        case 0:
            if (cli::setMode(*record, edit.text, error)) {
                if (record->mode() != cli::parseMode(edit.text).value_or(~0u))
                    finding("mode \"" + edit.text + "\" accepted but not stored");
            }
            break;
        case 1:
            if (cli::setSoftness(*record, edit.number, error) && record->softness() != edit.number)
                finding("softness " + std::to_string(edit.number) + " accepted but " +
                        std::to_string(record->softness()) + " stored");
            break;
        case 2:
            if (cli::setMaskPath(*record, edit.text, error))
                expectPath(record->maskPrefs(), edit.text, "mask");
            break;
        default:
            if (cli::setAnimPath(*record, edit.text, error))
                expectPath(record->animPrefs(), edit.text == "none" ? cli::kNoAnimationPath : edit.text,
                           "animation");
            break;
        }
        (void)cli::describeRecord(*record);
    }

    error.clear();
    if (!cli::writeSettingsFile(saved, *record, error)) finding("saving failed: " + error);
    const std::optional<cli::SettingsRecord> back = cli::readSettingsFile(saved, error);
    if (!back) finding("the saved record does not read back: " + error);
    if (back->bytes != record->bytes) finding("the saved record reads back different");
    return 0;
}
