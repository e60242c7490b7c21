// Shared pieces of the dialog tests: a fixture over the loaded module with a fresh toolkit,
// settings records built from values, and script steps that tolerate a missing element.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "host/operator.h"
#include "orvanehost/control.hpp"
#include "orvanehost/toolkit.hpp"
#include "orvanehost/pool.hpp"
#include "support/operator_harness.hpp"

namespace orvane::test {

inline constexpr uint32_t kMagic = OPE_SETTINGS_MAGIC;
// Where the record's fields sit (TransSettings of host/operator.h).
inline constexpr size_t kModeAt = offsetof(TransSettings, mode);
inline constexpr size_t kSoftnessAt = offsetof(TransSettings, softness);
inline constexpr size_t kMaskAt = offsetof(TransSettings, maskPrefs);
inline constexpr size_t kAnimAt = offsetof(TransSettings, animPrefs);
inline constexpr const char* kGuiSource = "src\\gui";
inline constexpr uint32_t kGuiCode = 0x08150000u;

inline TxPrefs prefsFor(const std::string& poolPath)
{
    const auto prefs = host::makePrefs(poolPath);
    EXPECT_TRUE(prefs.has_value()) << poolPath;
    return prefs.value_or(TxPrefs{});
}

inline uint32_t wordAt(const Record& r, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, r.data() + offset, 4);
    return v;
}

inline void setWordAt(Record& r, size_t offset, uint32_t v)
{
    std::memcpy(r.data() + offset, &v, 4);
}

inline std::string pathAt(const Record& r, size_t offset)
{
    TxPrefs p;
    std::memcpy(p.bytes, r.data() + offset, sizeof p.bytes);
    return host::prefsPath(p).value_or("(no path)");
}

// An initialised record with the given fields.
inline Record makeRecord(uint32_t mode, uint32_t softness,
                         const std::string& mask = "/imagepool/alpha/sys/linear_h.png",
                         const std::string& anim = "/animpool/anim/halcyone/halcyone_4k_01-v.mp4")
{
    Record r{};
    setWordAt(r, offsetof(TransSettings, magic), kMagic);
    setWordAt(r, kModeAt, mode);
    setWordAt(r, kSoftnessAt, softness);
    const TxPrefs m = prefsFor(mask);
    const TxPrefs a = prefsFor(anim);
    std::memcpy(r.data() + kMaskAt, m.bytes, sizeof m.bytes);
    std::memcpy(r.data() + kAnimAt, a.bytes, sizeof a.bytes);
    return r;
}

inline host::LogRecord guiLog(int32_t location)
{
    return {4, location, kGuiSource, kGuiCode, " "};
}

// A step for the first element of a kind that delivers nothing when there is none (for runs in
// which a fault removed it).
inline host::ScriptStep ifPresent(host::ElementKind kind, uint32_t value)
{
    return [kind, value](const host::RequesterView& r) -> std::optional<host::ScriptedMessage> {
        const host::ElementView* e = r.find(kind);
        if (e == nullptr) {
            return std::nullopt;
        }
        return host::ScriptedMessage{CG_MSG_ELEMENT, e->id, value, sizeof(CgMessage)};
    };
}

class GuiTest : public OperatorTest {
protected:
    void SetUp() override
    {
        OperatorTest::SetUp();
        host::setFieldGeometry(720, 288, 938);
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, host::snapshotRequesters().size()) << "a requester was left open";
        OperatorTest::TearDown();
    }

    // Runs command 4 with the sub-command on the record.
    void runCommand4(Record& record, uint16_t subCommand)
    {
        host::OperatorSession session(operatorModule(), record.data(), 1);
        EXPECT_EQ(0, session.settingsUi(subCommand));
    }
};

}  // namespace orvane::test
