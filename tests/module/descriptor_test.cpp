// The descriptor as a host reads it from the loaded module, and the loader's errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "halcyone/halcyone.hpp"
#include "support/operator_harness.hpp"
#include "support/test_platform.hpp"

namespace {

using namespace orvane;

// Walks the parsed tags in list order, so both a missing tag and a reordered one fail, then
// spot-checks values and asks the module for its list again.
TEST(DescriptorTest, TagsInOrderWithTheirValues)
{
    const host::OperatorModule& module = test::operatorModule();
    const host::OperatorDescriptor& d = module.descriptor();
    const std::vector<uintptr_t> tags = {OPE_TAG_00,    OPE_TAG_01, OPE_ENTRY,   OPE_SETTINGS,
                                         OPE_RECORD_04, OPE_RECORD_05, OPE_TIMING, OPE_VERSION,
                                         OPE_TAG_0D,    OPE_WORKSIZE};
    // Fatal, because the loop below indexes d.tags by the positions of the expected list.
    ASSERT_EQ(tags.size(), d.tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "tag " << i);
        EXPECT_EQ(tags[i], d.tags[i].tag);
    }
    // The ten tags fill indices 0 to 9, so index 10 is the closing entry, whose tag is zero.
    EXPECT_EQ(0u, d.list[10].tag);
    EXPECT_EQ(0u, *d.value(OPE_TAG_00));
    EXPECT_EQ(1u, *d.value(OPE_TAG_01));
    EXPECT_EQ(2u, *d.value(OPE_TAG_0D));
    EXPECT_EQ(sizeof(halcyone::TransInstance), d.workSize);
#if defined(__i386__)
    // The literal is checked on 32-bit x86 only: the instance holds pointers, so its size changes
    // with their width.
    EXPECT_EQ(32u, d.workSize);
#endif
    EXPECT_NE(nullptr, d.entry);
    // The same list at every call.
    using Info = const OpTag* (*)();
    auto info = reinterpret_cast<Info>(module.symbol(OPE_INFO_SYMBOL));
    ASSERT_NE(nullptr, info);
    // Compares addresses, not contents: the descriptor must refer to the module's own list rather
    // than to a copy.
    EXPECT_EQ(d.list, info());
    EXPECT_EQ(info(), info());
}

TEST(DescriptorTest, ListIsConstantDataOfTheModule)
{
    // Laid out when the module is built, not computed at load: once relocated, the list and the
    // records only the host reads sit in read-only memory, while the record holding the
    // animation timing option stays writable for the host.
    const host::OperatorDescriptor& d = test::operatorModule().descriptor();
    struct Case {
        const char* what;
        const void* address;
        bool writable;
    };
    const Case cases[] = {
        {"tag list", d.list, false},
        {"record 0x4F504504", reinterpret_cast<const void*>(*d.value(OPE_RECORD_04)), false},
        {"version string", reinterpret_cast<const void*>(*d.value(OPE_VERSION)), false},
        {"timing record", reinterpret_cast<const void*>(*d.value(OPE_TIMING)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string permissions = test::memoryPermissions(c.address);
        // Fatal before the string is indexed; a length other than four is reported as an address
        // outside every mapping.
        ASSERT_EQ(4u, permissions.size()) << "no mapping holds " << c.address;
        EXPECT_EQ('r', permissions[0]);
        EXPECT_EQ(c.writable ? 'w' : '-', permissions[1]) << permissions;
    }
}

// Reads the records from the loaded module's memory. The timing record is writable, so its row
// also relies on earlier tests putting the option back to 1.
TEST(DescriptorTest, HostRecordsHoldTheirWords)
{
    const host::OperatorDescriptor& d = test::operatorModule().descriptor();
    struct Case {
        uintptr_t tag;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {OPE_RECORD_04, {4, 0, 101, 0, 2, 0, 0, 0}},
        {OPE_RECORD_05, {4, 0, 102, 0, 2, 0, 0, 0}},
        {OPE_TIMING, {5, 0, 103, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tag);
        const auto* p = reinterpret_cast<const uint8_t*>(*d.value(c.tag));
        ASSERT_NE(nullptr, p);
        // Reads as many bytes as the row lists, so a row must not be longer than its record.
        EXPECT_EQ(c.bytes, std::vector<uint8_t>(p, p + c.bytes.size()));
    }
}

// The size must agree in the block and in the parsed descriptor. A record copied from the zeroed
// area carries no magic, the state in which a command other than close writes the defaults.
TEST(DescriptorTest, SettingsBlockPublishesAZeroedArea)
{
    const host::OperatorDescriptor& d = test::operatorModule().descriptor();
    ASSERT_NE(nullptr, d.settings);
    EXPECT_EQ(236u, d.settings->size);
    EXPECT_EQ(236u, d.settingsSize);
    EXPECT_EQ(0u, d.settings->reserved);
    ASSERT_NE(nullptr, d.settings->data);
    const auto* area = static_cast<const uint8_t*>(d.settings->data);
    EXPECT_EQ(std::vector<uint8_t>(236, 0), std::vector<uint8_t>(area, area + 236));
}

TEST(DescriptorTest, VersionIsARevisionKeywordString)
{
    const std::string version = test::operatorModule().descriptor().version;
    // regex_match must consume the whole string, so extra text at either end fails; only the two
    // \S+ words may vary.
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\$Id: halcyone,v 1\.0 2018/09/25 13:02:16 \S+ Exp \S+ \$)")))
        << version;
}

// Each row gets one stage further in loading: no file, a file that is not a library, a library
// without the operator's symbol.
TEST(ModuleLoaderTest, ErrorsNameTheFileAndTheCause)
{
    const std::filesystem::path folder = test::makeTemporaryFolder("orvane-loader");
    ASSERT_FALSE(folder.empty());
    // Forward slashes on every platform keep the paths equal to those in the expected messages.
    const std::string dir = folder.generic_string();
    const std::string text = dir + "/not_a_module.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load.
    std::ofstream(text) << "plain text\n";
    // A real shared library of the platform that is no operator module: the host library.
    const std::string hostLibrary = ORVANE_HOST_LIBRARY_PATH;
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir + "/no/such/module.so", dir + "/no/such/module.so: no such file"},
        {text, text + ": not a loadable module: "},
        {hostLibrary, hostLibrary + ": not an operator module: no GetOperatorInfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(nullptr, host::OperatorModule::load(c.path, error));
        // Only the beginning is compared, as further detail may follow the cause. An error shorter
        // than expected is left whole by substr and fails the comparison.
        EXPECT_EQ(c.message, error.substr(0, c.message.size()));
    }
    // With an error code, a failed removal does not throw and so cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace
