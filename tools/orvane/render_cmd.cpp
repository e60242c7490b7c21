/*
 * Registers the render subcommand and, once it is parsed, runs planning, set-up, loop and commit
 * in turn; an exception in one stage skips the rest.
 */
#include "orvane/render_cmd.hpp"

#include "orvane/exit_codes.hpp"
#include "orvane/render_host.hpp"
#include "orvane/render_loop.hpp"
#include "orvane/render_outputs.hpp"
#include "orvane/render_plan.hpp"

namespace orvane::cli {

void runRender(const RenderOptions& options)
{
    RenderHost host(planRender(options));
    // The set-up's plan: the transition's length may come from the animation clip.
    const RenderPlan& plan = host.plan();
    RenderOutputs outputs(plan, host.inputFiles(), host.timeline());
    // Commit is reached only if the loop returns without throwing.
    const double renderSeconds = runRenderLoop(plan, host, outputs);
    outputs.commit(host.sheetMedia());
    outputs.printSummary(renderSeconds);
}

void addRenderCommand(CLI::App& app, RenderOptions& options)
{
    CLI::App* render = app.add_subcommand(
        "render", "Render a transition between two clips (built-in ones by default) into a video file and a contact sheet");
    addRenderOptions(*render, options);
    render->footer(exitCodeHelp());
    // Runs during parsing, after this function has returned: the caller's options must outlive
    // that parse.
    render->callback([&options]() { runRender(options); });
}

}  // namespace orvane::cli
