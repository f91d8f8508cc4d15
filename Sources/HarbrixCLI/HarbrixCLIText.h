#pragma once

#include "JelkKit/Utilities/JelkAppVersion.h"

#include <string>

// The fixed texts of the command-line tool, kept in one place for every command that prints them.
namespace HarbrixCLIText {

// The usage text: nine lines joined by line feeds, without a final line feed (printing adds one).
const std::string& usage();

// "harbrix v1.0.0 (100) (Quillmoss Headless Firewall CLI)"
std::string versionLine(const JelkAppVersion& version);

// The version line of the running program (its built version, with the fallbacks "1.0.0" and "100").
std::string versionLine();

} // namespace HarbrixCLIText
