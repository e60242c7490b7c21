// The built module links no host library and exports only GetOperatorInfo.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

// Runs readelf and nm on the module file and checks their text, so the module is inspected without
// being loaded. Both tests get that text through run, which returns standard output and fails the
// calling test on a nonzero exit status.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    std::array<char, 4096> buffer;
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    EXPECT_EQ(0, ::pclose(pipe)) << command;
    return out;
}

TEST(ModuleTest, NeedsNoHostLibrary)
{
    const std::string dynamic = run(std::string("readelf -d '") + ORVANE_MODULE_PATH + "'");
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    // regex_match must cover the whole name: libc.so.6 passes, libcrypt.so.1 does not.
    const std::regex allowed(R"((libc|libm|libgomp|libstdc\+\+|libgcc_s|libasan|libubsan|libtsan|ld-linux.*)\.so.*)");
    int count = 0;
    for (auto it = std::sregex_iterator(dynamic.begin(), dynamic.end(), needed); it != std::sregex_iterator(); ++it) {
        const std::string library = (*it)[1];
        ++count;
        EXPECT_TRUE(std::regex_match(library, allowed)) << library;
    }
    // Without a single match the loop would check nothing and the test would pass.
    EXPECT_GT(count, 0) << dynamic;
}

TEST(ModuleTest, ExportsOnlyGetOperatorInfo)
{
    // Defined symbols of the dynamic table, sanitizer and runtime internals aside.
    const std::string symbols =
        run(std::string("nm -D --defined-only '") + ORVANE_MODULE_PATH + "' | awk '{print $3}'");
    std::vector<std::string> exported;
    size_t start = 0;
    while (start < symbols.size()) {
        const size_t end = symbols.find('\n', start);
        const std::string name = symbols.substr(start, end - start);
        // A last line without a newline gives npos, and npos + 1 would wrap to 0 and restart the
        // scan forever.
        start = end == std::string::npos ? symbols.size() : end + 1;
        // rfind at position 0 is a prefix test.
        if (name.empty() || name.rfind("__", 0) == 0 || name.rfind("_init", 0) == 0 ||
            name.rfind("_fini", 0) == 0 || name.rfind("_edata", 0) == 0 || name.rfind("_end", 0) == 0) {
            continue;
        }
        exported.push_back(name);
    }
    // An empty list fails too, which catches a failing nm whose status the pipe to awk hides.
    EXPECT_EQ(std::vector<std::string>{"GetOperatorInfo"}, exported);
}

}  // namespace
