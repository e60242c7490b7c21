// The string catalogue "halcyone" that comes with the transition operator: the texts of its
// settings dialog and mask chooser, by string id. The operator asks its host for the catalogue
// by name (resLoadStrings) and holds none of the texts itself; the reference host has no
// catalogue of its own. Whoever loads the operator registers this one first: the CLI before it
// loads the module, the test fixtures before each test.
#pragma once

#include "orvanehost/toolkit.hpp"

namespace orvane::cli {

inline constexpr const char* kOperatorCatalogName = "halcyone";

inline void registerOperatorCatalog()
{
    host::registerCatalog(kOperatorCatalogName, {
        {110, "Transition settings"},
        {111, ""},
        {112, ""},
        {113, ""},
        {114, ""},
        {115, ""},
        {116, ""},
        {117, ""},
        {118, ""},
        {119, ""},
        {120, "Mode"},
        {121, "How the outgoing clip gives way to the incoming one"},
        {122, "Crossfade"},
        {123, "Blend the two clips evenly"},
        {124, "Mask wipe"},
        {125, "Wipe through a grey mask with a soft edge"},
        {126, "Choose mask\xE2\x80\xA6"},
        {127, "Pick the grey image that shapes the wipe"},
        {128, "Softness"},
    });
}

}  // namespace orvane::cli
