#pragma once

namespace vi1::PluginIdentity
{
// What VI-1 calls itself towards the user and the maker's service; the build
// gives the plug-in formats the same name and version.
inline constexpr const char* name = "VI-1";
inline constexpr const char* version = "1.0.1";
}  // namespace vi1::PluginIdentity
