// `orvane masks` and `orvane anims`: the pool's masks and animation clips by their short names,
// with what each is (size, pixel type; for clips the codec, alpha and length).
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "orvanehost/pool.hpp"

namespace orvane::cli {

// "grey 16", "grey 8", "RGB 8", "RGBA 8", "YUV 10", "YUVA 12": the kind of pixels and the depth
// of the deepest component.
std::string mediumTypeText(const host::MediumInfo& info);

void addPoolCommands(CLI::App& app);

}  // namespace orvane::cli
