// The render itself: the fields of the outgoing clip before the transition copied through, the
// operator driven over the transition, then the fields of the incoming clip after it. The
// transition is rendered by several operator instances at once, each on a thread of its own
// (open, one render per field of the ranges it claims, close), opened with the one settings
// record; the fields they deliver are taken by the outputs in order (field_window.hpp). Ctrl-C
// stops every instance within a field; the partial output is removed.
#pragma once

#include <cstdint>
#include <optional>

#include "orvane/render_host.hpp"
#include "orvane/render_outputs.hpp"
#include "orvane/render_plan.hpp"

namespace orvane::cli {

// How a render uses its threads: `instances` operator instances, each on its own thread, each
// with an OpenMP team of `openmpThreads` for the operator's and the host's parallel rows.
struct RenderThreads {
    uint32_t instances = 1;
    int openmpThreads = 1;
};
// For --threads N: N instances of one OpenMP thread each, as many as the transition has fields
// at most; the threads left over when the transition is shorter go to their OpenMP teams
// (N / instances each). Unset, the machine's `hardware` threads in teams of kDefaultTeam: one
// instance per kDefaultTeam threads (at least one, at most kMaxDefaultInstances32 in a 32-bit
// process, and no more than kDefaultAnimationBudget holds beside the one decode of the animation
// clip, whose frames are `animationFrameBytes`), the machine's threads shared among their teams.
// Teams of three render as fast as one thread per instance (the shared decodes set the pace)
// and hold a third of the instances' fields, canvases and clip frames.
constexpr unsigned kDefaultTeam = 3;
constexpr unsigned kMaxDefaultInstances32 = 4;
// The instances share one decode of the animation clip (its worker threads' decoders and
// converters, the frames decoded ahead and kept: some kSharedAnimationFrames of the clip's
// frames). Each instance holds at most about kAnimationFramesPerInstance frames of its own while
// it scales one (the frame it was handed stays alive, the scaler's copy of its planes).
constexpr uint64_t kSharedAnimationFrames = 16;
constexpr uint64_t kAnimationFramesPerInstance = 2;
constexpr uint64_t kDefaultAnimationBudget = uint64_t{2} << 30;
RenderThreads renderThreads(std::optional<int> threads, uint32_t duration, unsigned hardware,
                            uint64_t animationFrameBytes = 0);
// The frames a clip's reader keeps for `split`'s instances over a transition of `duration`:
// the frames of the positions the field window lets them render at once, and a few more.
size_t clipCacheFrames(const RenderThreads& split, uint32_t duration);

// Runs the whole output through `outputs`; the seconds the operator's part took (open to close).
// Throws CliError: kExitRender when the operator fails or delivers a field of the wrong size,
// kExitInput when an input field cannot be read, 128 + the signal after a stop signal, and what the
// outputs throw; a failure of one instance stops the others and is reported once. Every
// instance is closed, on its own thread, on every path.
double runRenderLoop(const RenderPlan& plan, RenderHost& host, RenderOutputs& outputs);

}  // namespace orvane::cli
