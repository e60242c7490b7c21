// The one option table: every subcommand that takes an option reads it from its row (same
// names, value name and description), and each subcommand keeps its own parsing rules.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "orvane/info_cmd.hpp"
#include "orvane/options.hpp"
#include "orvane/pool_cmd.hpp"
#include "orvane/render_cmd.hpp"
#include "orvane/settings_cmd.hpp"

namespace orvane::test {
namespace {

using cli::OptionId;

// Checks the table against itself: lookup by id, distinct names and the number of rows.
TEST(OptionTableTest, EveryOptionHasOneRowUnderNamesOfItsOwn)
{
    std::set<std::string> names;
    for (const cli::OptionRow& row : cli::optionTable()) {
        SCOPED_TRACE(row.names);
        // Comparing addresses requires the lookup to return the table's own row; two rows with the
        // same id would fail here, as only one can be returned.
        EXPECT_EQ(&row, &cli::optionRow(row.id));
        EXPECT_TRUE(names.insert(row.names).second) << "named twice";
    }
    // Counts on Mkdir being the last id and on ids running from zero, so an id added after it
    // means changing this line.
    EXPECT_EQ(static_cast<size_t>(OptionId::Mkdir) + 1, cli::optionTable().size());
}

// Registers the subcommands on one app and inspects the options without parsing anything.
TEST(OptionTableTest, SharedOptionsReadTheSameInEverySubcommand)
{
    CLI::App app;
    std::string infoModule;
    cli::RenderOptions renderOptions;
    cli::addInfoCommand(app, infoModule);
    cli::addRenderCommand(app, renderOptions);
    cli::addSettingsCommands(app);
    cli::addPoolCommands(app);
    struct Shared {
        OptionId id;
        std::vector<std::string> subcommands;
    };
    const std::vector<Shared> shared{
        {OptionId::Module, {"info", "render", "settings", "choose-anim"}},
        {OptionId::Pool, {"render", "settings", "choose-anim", "masks", "anims"}},
        {OptionId::Mode, {"render", "settings"}},
        {OptionId::Softness, {"render", "settings"}},
        {OptionId::Mask, {"render", "settings"}},
        {OptionId::Anim, {"render", "settings"}},
        {OptionId::Settings, {"settings", "choose-anim"}},
    };
    for (const Shared& s : shared) {
        const cli::OptionRow& row = cli::optionRow(s.id);
        for (const std::string& name : s.subcommands) {
            SCOPED_TRACE(name + " " + row.names);
            // CLI11 throws when the subcommand or option is missing, which also fails the test.
            const CLI::Option* option = app.get_subcommand(name)->get_option(row.names);
            ASSERT_NE(nullptr, option);
            EXPECT_EQ(row.valueName, option->get_type_name());
            // Searching backwards from position 0 can match only at the start, so a subcommand may
            // add its own text after the shared help.
            EXPECT_EQ(0u, option->get_description().rfind(row.help, 0)) << option->get_description();
        }
    }
}

// The same repeated --mode is given to both parsers, since the rule for repeats belongs to the
// subcommand and not to the table row.
TEST(OptionTableTest, RenderTakesTheLastOfARepeatedOptionTheSettingsCommandRefusesIt)
{
    CLI::App render;
    cli::RenderOptions options;
    cli::addRenderOptions(render, options);
    // CLI11 takes this string without a program name, so it begins directly with an option.
    render.parse("--mode wipe --mode crossfade -q");
    EXPECT_EQ("crossfade", options.mode);
    EXPECT_TRUE(options.quiet);

    // Refused while parsing, before anything is saved (the folder does not exist either).
    struct Case {
        std::string line;
        std::string named;  // the option the parser's message names
    };
    // The second case repeats nothing: it is refused because "ten" is not a number.
    for (const Case& c : {Case{"settings --save /nonexistent/x.set --mode wipe --mode crossfade", "--mode"},
                          Case{"settings --save /nonexistent/x.set --softness ten", "--softness"}}) {
        SCOPED_TRACE(c.line);
        // A new app for each case keeps one failed parse from affecting the next.
        CLI::App app;
        cli::addSettingsCommands(app);
        try {
            app.parse(c.line);
            ADD_FAILURE() << "parsed";
        } catch (const CLI::ParseError& e) {
            // Being refused is not enough: the message has to name the option at fault, which also
            // shows that the parse did not fail over something else, such as --save.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.named)) << e.what();
        }
    }
}

}  // namespace
}  // namespace orvane::test
